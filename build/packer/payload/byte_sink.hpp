#pragma once
// Where bytes are written to.
#include <cstddef>

namespace zepril::packer {

class ByteSink {
public:
    virtual void write(const void* data, std::size_t size) = 0;

protected:
    ~ByteSink() = default;
};

}  // namespace zepril::packer
