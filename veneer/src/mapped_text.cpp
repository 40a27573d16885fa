#include "mapped_text.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace veneer {

MappedText::MappedText(MappedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedText& MappedText::operator=(MappedText&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

MappedText::~MappedText() {
    if (data_ != nullptr)
        munmap(data_, size_);
}

Result<std::size_t> MappedText::sealed_size(const UniqueFd& file) {
    constexpr int needed = F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK;
    const int seals = fcntl(file.get(), F_GET_SEALS);
    if (seals < 0 || (seals & needed) != needed)
        return make_error("the call's file is not a sealed memory file");
    struct stat status {};
    if (fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return make_error("the call's file is not a sealed memory file");
    return static_cast<std::size_t>(status.st_size);
}

Result<MappedText> MappedText::map(const UniqueFd& file, std::size_t size) {
    MappedText mapped;
    if (size == 0)
        return mapped;
    void* data = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (data == MAP_FAILED)
        return make_error(std::string("the call's file cannot be read: ") + std::strerror(errno));
    mapped.data_ = data;
    mapped.size_ = size;
    return mapped;
}

}  // namespace veneer
