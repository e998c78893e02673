// Console stream objects: `stl::cout` writes to the process's standard output, `stl::cin` reads
// nothing. Both exist for the whole life of the process.
//
// Lock: none of its own; `stl::cout` writes through the C library's standard output stream.
#pragma once

#include "stl/stream.h"

namespace stl {
namespace stream {

// Console input: reads nothing, cannot seek.
class IStream : public IStreamBase {
public:
    unsigned long read(unsigned char* buffer, unsigned long size) override;
    void flush() override;
    bool seek(unsigned long offset, SeekModeE mode) override;
    unsigned long position() const override;
    unsigned long size() const override;
    bool isOpen() const override;
    void close() override;
};

// Console output on standard output; cannot seek, always open.
class OStream : public OStreamBase {
public:
    using OStreamBase::write;
    unsigned long write(const unsigned char* data, unsigned long size) override;
    void flush() override;
    bool seek(unsigned long offset, SeekModeE mode) override;
    unsigned long position() const override;
    unsigned long size() const override;
    bool isOpen() const override;
    void close() override;
};

}  // namespace stream

extern stream::OStream cout;
extern stream::IStream cin;

}  // namespace stl
