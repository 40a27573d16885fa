// Commands that pages call over the bridge: a table per family, and the invocation a handler
// answers (from any thread, exactly once).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "veneer/authority.hpp"

namespace veneer {

class App;
struct Reply;

// The caller of an invocation, owned so that a handler may answer from another thread.
struct CallerInfo {
    std::string webview_label;
    std::string window_label;
    std::optional<Url> page;
    bool local = false;

    Caller view() const { return {webview_label, window_label, page ? &*page : nullptr, local}; }
};

class Invocation {
  public:
    // The arguments are the invocation's own; their holder decides where they are let go (a
    // large call's off the window's thread). A copy of an invocation copies them.
    Invocation(App& app, std::string command, std::shared_ptr<nlohmann::json> args,
               CallerInfo caller, std::shared_ptr<Reply> reply);
    Invocation(const Invocation& other);
    Invocation(Invocation&&) noexcept = default;

    const std::string& command() const { return command_; }
    const nlohmann::json& args() const { return *args_; }
    nlohmann::json& args() { return *args_; }
    const CallerInfo& caller() const { return caller_; }
    App& app() const { return app_; }  // main thread only

    // Settle the page's promise; the first call wins, later ones are ignored.
    void resolve(nlohmann::json value) const;
    void reject(std::string message) const;

  private:
    App& app_;
    std::string command_;
    std::shared_ptr<nlohmann::json> args_;
    CallerInfo caller_;
    std::shared_ptr<Reply> reply_;
};

using CommandHandler = std::function<void(Invocation)>;
using CommandTable = std::map<std::string, CommandHandler, std::less<>>;

}  // namespace veneer
