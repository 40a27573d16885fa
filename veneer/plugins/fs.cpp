// The fs plugin: write_file, open and write, limited to the files the user chose in a save
// dialog. The file work (decoding included) runs on the plugin's own worker thread, in the order
// the calls arrive, and answers from there.
#include <exception>

#include "../commands/args.hpp"
#include "file_contents.hpp"
#include "file_io.hpp"
#include "gtk/core.hpp"
#include "veneer/plugins.hpp"
#include "worker.hpp"

namespace veneer::plugins {

namespace {

// An open file handed to the page as a resource id; writes to it take turns.
class OpenedFile final : public Resource {
  public:
    explicit OpenedFile(UniqueFd fd) : fd_(std::move(fd)) {}

    Result<std::size_t> write(std::span<const std::uint8_t> bytes) {
        const std::lock_guard lock(mutex_);
        return write_all(fd_.get(), bytes);
    }

  private:
    std::mutex mutex_;
    UniqueFd fd_;
};

struct FsState {
    std::shared_ptr<ChosenFiles> chosen;
    Worker worker{"veneer-fs"};
};

// What a command answers: a JSON value or an error text for the page.
using Answer = Result<nlohmann::json>;

// Runs `work` on the worker with the invocation's arguments and answers with its outcome. The
// arguments move into the job, so a large payload is neither copied nor decoded here.
template <class Work>
void answer_off_main(const std::shared_ptr<FsState>& state, Invocation invocation, Work work) {
    auto job =
        std::make_shared<std::pair<Invocation, Work>>(std::move(invocation), std::move(work));
    const auto posted = state->worker.post([job] {
        auto& [call, run] = *job;
        try {
            Answer answer = run(call.args());
            if (answer) {
                call.resolve(std::move(answer).value());
            } else {
                call.reject(answer.error().message);
            }
        } catch (const std::exception& error) {
            call.reject(call.command() + " failed: " + error.what());
        }
    });
    if (!posted)
        job->first.reject("cannot start the file worker: " + posted.error().message);
}

// Sets the flags that an "options" object gives; the others keep their defaults.
template <std::size_t N>
Result<void> read_flags(const nlohmann::json& args,
                        const std::pair<const char*, bool*> (&flags)[N]) {
    const auto found = args.is_object() ? args.find("options") : args.end();
    if (found == args.end() || found->is_null())
        return {};
    if (!found->is_object())
        return make_error("argument 'options' must be an object");
    ArgReader options(*found);
    for (const auto& [name, flag] : flags) {
        if (const auto value = options.optional<bool>(name))
            *flag = *value;
    }
    if (!options.ok())
        return make_error("options: " + options.error());
    return {};
}

Answer write_file_command(const ChosenFiles& chosen, nlohmann::json& args) {
    ArgReader reader(args);
    const auto path = reader.required<std::string>("path");
    if (!reader.ok())
        return make_error(reader.error());
    WriteFileOptions options;
    const std::pair<const char*, bool*> flags[] = {{"append", &options.append},
                                                   {"create", &options.create},
                                                   {"createNew", &options.create_new}};
    if (auto read = read_flags(args, flags); !read)
        return read.error();
    // The path is checked before the contents are decoded: a refused call costs nothing.
    auto allowed = chosen.allowed(path);
    if (!allowed)
        return allowed.error();
    auto bytes = take_file_contents(args, "data");
    if (!bytes)
        return bytes.error();
    if (auto written = write_file(allowed.value(), bytes.value(), options); !written)
        return written.error();
    return nlohmann::json(nullptr);
}

Answer open_command(const ChosenFiles& chosen, ResourceTable& resources,
                    const nlohmann::json& args) {
    ArgReader reader(args);
    const auto path = reader.required<std::string>("path");
    if (!reader.ok())
        return make_error(reader.error());
    OpenOptions options;
    const std::pair<const char*, bool*> flags[] = {
        {"read", &options.read},     {"write", &options.write},
        {"append", &options.append}, {"truncate", &options.truncate},
        {"create", &options.create}, {"createNew", &options.create_new}};
    if (auto read = read_flags(args, flags); !read)
        return read.error();
    auto allowed = chosen.allowed(path);
    if (!allowed)
        return allowed.error();
    auto fd = open_file(allowed.value(), options);
    if (!fd)
        return fd.error();
    return nlohmann::json(resources.add(std::make_shared<OpenedFile>(std::move(fd).value())));
}

Answer write_command(ResourceTable& resources, nlohmann::json& args) {
    ArgReader reader(args);
    const auto rid = reader.required<ResourceTable::Id>("rid");
    if (!reader.ok())
        return make_error(reader.error());
    const auto file = resources.get<OpenedFile>(rid);
    if (!file)
        return make_error("no open file with resource id " + std::to_string(rid));
    auto bytes = take_file_contents(args, "data");
    if (!bytes)
        return bytes.error();
    auto written = file->write(bytes.value());
    if (!written)
        return make_error("write failed: " + written.error().message);
    return nlohmann::json(written.value());
}

}  // namespace

Plugin fs(std::shared_ptr<ChosenFiles> chosen) {
    auto state = std::make_shared<FsState>();
    state->chosen = std::move(chosen);
    Plugin plugin;
    plugin.name = "fs";
    plugin.commands.emplace("write_file", [state](Invocation call) {
        answer_off_main(state, std::move(call), [chosen = state->chosen](nlohmann::json& args) {
            return write_file_command(*chosen, args);
        });
    });
    plugin.commands.emplace("open", [state](Invocation call) {
        ResourceTable& resources = call.app().core().resources;
        answer_off_main(state, std::move(call),
                        [chosen = state->chosen, &resources](nlohmann::json& args) {
                            return open_command(*chosen, resources, args);
                        });
    });
    plugin.commands.emplace("write", [state](Invocation call) {
        ResourceTable& resources = call.app().core().resources;
        answer_off_main(state, std::move(call), [&resources](nlohmann::json& args) {
            return write_command(resources, args);
        });
    });
    return plugin;
}

}  // namespace veneer::plugins
