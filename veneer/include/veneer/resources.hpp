// The shell's table of resources: handles that commands hand out to pages (an open file, say)
// and that "plugin:resources|close" ends. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace veneer {

class Resource {
public:
    virtual ~Resource() = default;
};

class ResourceTable {
public:
    using Id = std::uint32_t;

    Id add(std::shared_ptr<Resource> resource) {
        std::lock_guard lock(mutex_);
        const Id id = next_++;
        resources_.emplace(id, std::move(resource));
        return id;
    }

    // The resource under `id` if it is of type T; nothing for an unknown id or another type.
    template <class T>
    std::shared_ptr<T> get(Id id) const {
        std::lock_guard lock(mutex_);
        const auto found = resources_.find(id);
        return found == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
    }

    // False for an id that is not in the table.
    bool close(Id id) {
        std::shared_ptr<Resource> closing;
        {
            std::lock_guard lock(mutex_);
            const auto found = resources_.find(id);
            if (found == resources_.end()) return false;
            closing = std::move(found->second);
            resources_.erase(found);
        }
        return true;  // released outside the lock, once no command holds it any more
    }

private:
    mutable std::mutex mutex_;
    std::map<Id, std::shared_ptr<Resource>> resources_;
    Id next_ = 1;
};

}  // namespace veneer
