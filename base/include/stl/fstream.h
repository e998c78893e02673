// File streams over POSIX descriptors, their weak observers and whole-file loads.
//
// `FStream` is the one file abstraction of the firmware; the serial-port drivers derive from it
// and reach the descriptor through `fd()`. Reads and writes go straight to the system calls
// (no buffer of our own), one system call each: callers that need whole transfers compare the
// returned count with the requested size.
//
// Lock: none. A stream, its observers and its observer registry belong to one thread at a time,
// or their owner serialises access to them; no stream takes part in the lock order.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "stl/functional.h"
#include "stl/less.h"
#include "stl/memory.h"
#include "stl/stream.h"
#include "stl/string.h"

namespace stl::stream {

// Open flags of `FStreamBase::open` (a bitmask). Read and Write together open for both; no
// access bit opens for reading.
enum OpenFlagsE : uint32_t {
    NonBlock = 0x01,
    Read = 0x02,
    Write = 0x04,
    NoCtty = 0x08,
    NoDelay = 0x10,  // the same effect as NonBlock
    Append = 0x20,
    Truncate = 0x40,
    Create = 0x80,  // a new file gets the mode 0664 (less the file-creation mask)
};

class FStreamObserver;

// Abstract file stream: the path and flags of the current or last open, and the registry of
// the observers that watch this stream.
class FStreamBase : public virtual IStreamBase, public virtual OStreamBase {
public:
    FStreamBase() = default;
    FStreamBase(const std::filesystem::path& path, unsigned int flags) : m_path(path), m_flags(flags) {}
    // Tells every registered observer that the stream has gone.
    ~FStreamBase() override;

    FStreamBase(const FStreamBase&) = delete;
    FStreamBase& operator=(const FStreamBase&) = delete;

    virtual bool open(std::filesystem::path path, unsigned int flags) = 0;

    // Path and flags of the current or last open.
    virtual const std::filesystem::path& path() const { return m_path; }
    virtual unsigned int flags() const { return m_flags; }

protected:
    // Takes over the other stream's path, flags and observers; the observers are re-pointed at
    // this stream and the other is left with none. Observers this stream had before are told
    // that their stream has gone (the file they watched is no longer behind this object).
    void _takeOver(FStreamBase& other);
    // Tells every registered observer that the stream has gone and empties the registry.
    void _releaseObservers();

    std::filesystem::path m_path;
    unsigned int m_flags = 0;

private:
    friend class FStreamObserver;
    std::map<const FStreamObserver*, stl::ReferenceWrapper<FStreamObserver>, stl::Less<const FStreamObserver*>>
        m_observers;
};

class FStream : public FStreamBase {
public:
    class FStreamImpl;

    // A closed stream.
    FStream();
    // Opens at once; the result is seen through isOpen().
    FStream(const std::filesystem::path& path, unsigned int flags);
    FStream(FStream&& other) noexcept;
    FStream& operator=(FStream&& other) noexcept;
    // Closes the file when open.
    ~FStream() override;

    // Opens a closed stream; returns whether the stream is open afterwards.
    bool open(std::filesystem::path path, unsigned int flags) override;

    using OStreamBase::write;
    unsigned long read(unsigned char* buffer, unsigned long size) override;
    unsigned long write(const unsigned char* data, unsigned long size) override;
    void flush() override;
    bool seek(unsigned long offset, SeekModeE mode) override;
    unsigned long position() const override;
    unsigned long size() const override;
    bool isOpen() const override;
    void close() override;
    explicit operator bool() const { return isOpen(); }

    // Path and flags of the current or last open (kept by the implementation object).
    const std::filesystem::path& path() const override;
    unsigned int flags() const override;

protected:
    // The descriptor of the open file (-1 when closed), for terminal settings and polling.
    int fd() const;

private:
    FStreamImpl& _impl() const;

    stl::UniquePtr<FStreamImpl> m_impl;
};

// POSIX part of FStream: the descriptor and the system calls.
class FStream::FStreamImpl : private FStreamBase {
public:
    FStreamImpl() = default;
    FStreamImpl(const std::filesystem::path& path, unsigned int flags);
    ~FStreamImpl() override;

    bool open(std::filesystem::path path, unsigned int flags) override;
    using OStreamBase::write;
    unsigned long read(unsigned char* buffer, unsigned long size) override;
    unsigned long write(const unsigned char* data, unsigned long size) override;
    void flush() override;
    bool seek(unsigned long offset, SeekModeE mode) override;
    unsigned long position() const override;
    unsigned long size() const override;
    bool isOpen() const override;
    void close() override;
    explicit operator bool() const { return isOpen(); }

    int fd() const { return m_fd; }
    using FStreamBase::flags;
    using FStreamBase::path;

private:
    bool _open();
    void _assertOpen(unsigned long line) const;

    int m_fd = -1;
};

// Weak observer of a stream that its holder does not own: it learns when the stream has gone.
class FStreamObserver {
public:
    explicit FStreamObserver(FStreamBase& stream);
    // The moved-to observer takes the other's place in the stream's registry.
    FStreamObserver(FStreamObserver&& other) noexcept;
    FStreamObserver& operator=(FStreamObserver&& other) noexcept;
    FStreamObserver(const FStreamObserver&) = delete;
    FStreamObserver& operator=(const FStreamObserver&) = delete;
    ~FStreamObserver();

    bool alive() const { return m_alive; }
    explicit operator bool() const { return m_alive; }
    // The observed stream; the observer must be alive.
    FStreamBase& file() const;

private:
    friend class FStreamBase;
    // Leaves the registry of the observed stream (when alive) and becomes dead.
    void _leave();
    // Takes the other's alive flag and its entry in the registry; the other becomes dead.
    void _takePlaceOf(FStreamObserver& other);

    bool m_alive = true;
    stl::ReferenceWrapper<FStreamBase> m_stream;
};

// Reads `size()` bytes from the current position with one read; empty unless all were read.
std::vector<unsigned char> load(FStreamBase& stream);
// The same into a String.
stl::String loadString(FStreamBase& stream);

}  // namespace stl::stream
