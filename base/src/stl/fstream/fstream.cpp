#include "stl/fstream.h"

#include <utility>

#include "stl/assert.h"

namespace stl::stream {

// ---------------------------------------------------------------------------------------------
// FStreamBase: the observer registry

FStreamBase::~FStreamBase()
{
    _releaseObservers();
}

void FStreamBase::_releaseObservers()
{
    for (auto& entry : m_observers) {
        entry.second.get().m_alive = false;
    }
    m_observers.clear();
}

void FStreamBase::_takeOver(FStreamBase& other)
{
    if (&other == this) {
        return;
    }
    _releaseObservers();
    m_path = std::move(other.m_path);
    m_flags = other.m_flags;
    m_observers = std::move(other.m_observers);
    other.m_observers.clear();
    // The observers watched the other object; the stream they watch now lives here.
    for (auto& entry : m_observers) {
        entry.second.get().m_stream = stl::ReferenceWrapper<FStreamBase>(*this);
    }
}

// ---------------------------------------------------------------------------------------------
// FStream: forwards to its implementation object

FStream::FStream() : m_impl(new FStreamImpl())
{
}

FStream::FStream(const std::filesystem::path& path, unsigned int flags) : m_impl(new FStreamImpl(path, flags))
{
}

FStream::FStream(FStream&& other) noexcept : m_impl(std::move(other.m_impl))
{
    _takeOver(other);
}

FStream& FStream::operator=(FStream&& other) noexcept
{
    if (&other != this) {
        // The previous file is closed before this stream takes over the other's.
        m_impl.reset(nullptr);
        m_impl = std::move(other.m_impl);
        _takeOver(other);
    }
    return *this;
}

FStream::~FStream()
{
    if (m_impl && m_impl->isOpen()) {
        m_impl->close();
    }
    m_impl.reset(nullptr);
}

FStream::FStreamImpl& FStream::_impl() const
{
    stl::_Assert(static_cast<bool>(m_impl), "fstream", __LINE__);
    return *m_impl;
}

bool FStream::open(std::filesystem::path path, unsigned int flags)
{
    return _impl().open(std::move(path), flags);
}

unsigned long FStream::read(unsigned char* buffer, unsigned long size)
{
    return _impl().read(buffer, size);
}

unsigned long FStream::write(const unsigned char* data, unsigned long size)
{
    return _impl().write(data, size);
}

void FStream::flush()
{
    _impl().flush();
}

bool FStream::seek(unsigned long offset, SeekModeE mode)
{
    return _impl().seek(offset, mode);
}

unsigned long FStream::position() const
{
    return _impl().position();
}

unsigned long FStream::size() const
{
    return _impl().size();
}

bool FStream::isOpen() const
{
    return _impl().isOpen();
}

void FStream::close()
{
    _impl().close();
}

const std::filesystem::path& FStream::path() const
{
    return _impl().path();
}

unsigned int FStream::flags() const
{
    return _impl().flags();
}

int FStream::fd() const
{
    return _impl().fd();
}

// ---------------------------------------------------------------------------------------------
// FStreamObserver

FStreamObserver::FStreamObserver(FStreamBase& stream) : m_stream(stream)
{
    stream.m_observers.emplace(this, stl::ReferenceWrapper<FStreamObserver>(*this));
}

FStreamObserver::FStreamObserver(FStreamObserver&& other) noexcept : m_stream(other.m_stream)
{
    _takePlaceOf(other);
}

FStreamObserver& FStreamObserver::operator=(FStreamObserver&& other) noexcept
{
    if (&other != this) {
        _leave();
        m_stream = other.m_stream;
        _takePlaceOf(other);
    }
    return *this;
}

void FStreamObserver::_takePlaceOf(FStreamObserver& other)
{
    m_alive = other.m_alive;
    if (m_alive) {
        // The registry must never hold the address of an observer that no longer exists.
        auto& registry = m_stream.get().m_observers;
        registry.erase(&other);
        registry.emplace(this, stl::ReferenceWrapper<FStreamObserver>(*this));
        other.m_alive = false;
    }
}

FStreamObserver::~FStreamObserver()
{
    _leave();
}

void FStreamObserver::_leave()
{
    if (m_alive) {
        m_stream.get().m_observers.erase(this);
        m_alive = false;
    }
}

FStreamBase& FStreamObserver::file() const
{
    stl::_Assert(m_alive, "fstream", __LINE__);
    return m_stream.get();
}

// ---------------------------------------------------------------------------------------------
// Whole-file loads

std::vector<unsigned char> load(FStreamBase& stream)
{
    const unsigned long size = stream.size();
    std::vector<unsigned char> content(size);
    const unsigned long count = stream.read(content.data(), size);
    if (count != size) {
        return {};
    }
    return content;
}

stl::String loadString(FStreamBase& stream)
{
    const std::vector<unsigned char> content = load(stream);
    if (content.empty()) {
        return stl::String();
    }
    return stl::String(reinterpret_cast<const char*>(content.data()), content.size());
}

}  // namespace stl::stream
