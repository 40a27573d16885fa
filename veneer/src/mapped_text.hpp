// A text that another process handed over in a sealed memory file, mapped for reading: neither
// side can change or shorten it while it is read. The mapping ends with its owner.
#pragma once

#include <cstddef>
#include <string_view>

#include "unique_fd.hpp"
#include "veneer/result.hpp"

namespace veneer {

class MappedText {
  public:
    MappedText() = default;
    MappedText(MappedText&& other) noexcept;
    MappedText& operator=(MappedText&& other) noexcept;
    MappedText(const MappedText&) = delete;
    ~MappedText();

    // The size of `file` once it is a memory file sealed against writing, growing and shrinking;
    // the refusal's text otherwise.
    static Result<std::size_t> sealed_size(const UniqueFd& file);
    // Maps `size` bytes of `file` (as sealed_size gave them).
    static Result<MappedText> map(const UniqueFd& file, std::size_t size);

    std::string_view text() const { return {static_cast<const char*>(data_), size_}; }

  private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace veneer
