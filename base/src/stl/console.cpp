#include "stl/console.h"

#include <cstdio>

namespace stl {

stream::OStream cout;
stream::IStream cin;

namespace stream {

unsigned long OStream::write(const unsigned char* data, unsigned long size)
{
    return static_cast<unsigned long>(std::fwrite(data, 1, size, stdout));
}

void OStream::flush()
{
    std::fflush(stdout);
}

bool OStream::seek(unsigned long, SeekModeE)
{
    return false;
}

unsigned long OStream::position() const
{
    return 0;
}

unsigned long OStream::size() const
{
    return 0;
}

bool OStream::isOpen() const
{
    return true;
}

void OStream::close()
{
}

unsigned long IStream::read(unsigned char*, unsigned long)
{
    return 0;
}

void IStream::flush()
{
}

bool IStream::seek(unsigned long, SeekModeE)
{
    return false;
}

unsigned long IStream::position() const
{
    return 0;
}

unsigned long IStream::size() const
{
    return 0;
}

bool IStream::isOpen() const
{
    return true;
}

void IStream::close()
{
}

}  // namespace stream
}  // namespace stl
