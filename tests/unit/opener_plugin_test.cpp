/*
 * Tests the reveal plugin in two layers. First come the pure helpers: items_to_reveal validates
 * JSON arguments against real files in a per-test temporary folder, and containing_folder maps a
 * path to its parent. Then a suite-wide private D-Bus daemon, optionally serving a recording
 * ShowItems method under the file manager's well-known name, is used to drive reveal_items. Each
 * reveal spins this thread's main loop until the completion callback stores a result. shown_ and
 * opened_ start empty in every test, so they tell whether the file manager or the folder-opening
 * fallback handled the request.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "../plugins/reveal.hpp"
#include "gtk/gobject.hpp"
#include "veneer/plugins.hpp"

namespace {

namespace fs = std::filesystem;
using veneer::gtk::GObjectPtr;

// Owns a fresh folder for one test and deletes it with everything inside when the test ends.
class TempFolder {
  public:
    TempFolder() {
        // The process id and test name keep concurrent runs and different tests from sharing a
        // folder.
        path_ = fs::temp_directory_path() /
                ("opener-plugin-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything left by an earlier run that ended before its destructor ran.
        fs::remove_all(path_);
        fs::create_directories(path_);
        // canonical makes the path absolute and resolves symlinks, so paths built from it pass the
        // absolute-path rule as they are.
        path_ = fs::canonical(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

// ---- what reveal_item_in_dir accepts ------------------------------------------------------

TEST(RevealArguments, TakePathOrPathsOfExistingItems) {
    const TempFolder folder;
    const std::string a = folder.path() / "a", b = folder.path() / "b";
    std::ofstream(a) << "a";
    fs::create_directory(b);

    // Accepts either a single "path" string or a "paths" array, and returns the items in the order
    // given.
    auto one = veneer::plugins::items_to_reveal({{"path", a}});
    ASSERT_TRUE(one.ok()) << one.error().message;
    EXPECT_EQ(one.value(), std::vector<std::string>{a});
    auto many = veneer::plugins::items_to_reveal({{"paths", {a, b}}});
    ASSERT_TRUE(many.ok()) << many.error().message;
    EXPECT_EQ(many.value(), (std::vector<std::string>{a, b}));

    const std::string missing = folder.path() / "missing";
    // Each refused input with the start of its expected message; the missing file in "paths" is
    // reported even after a valid entry.
    const std::pair<nlohmann::json, std::string> refused[] = {
        {{{"path", missing}}, "path does not exist: " + missing},
        {{{"paths", {a, missing}}}, "path does not exist: " + missing},
        {{{"path", "a"}}, "the path must be absolute: a"},
        {{{"paths", nlohmann::json::array()}}, "argument 'paths' must not be empty"},
        {{{"paths", {1}}}, "argument 'paths' must be an array of strings"},
        {nlohmann::json::object(), "missing argument 'path'"},
        {{{"path", 7}}, "argument 'path' must be a string"},
        {nlohmann::json::array(), "arguments must be an object"},
    };
    for (const auto& [args, message] : refused) {
        const auto items = veneer::plugins::items_to_reveal(args);
        ASSERT_FALSE(items.ok()) << args;
        // Only the message's prefix is compared, so the function may add detail after it.
        EXPECT_EQ(items.error().message.substr(0, message.size()), message) << args;
    }
}

TEST(RevealArguments, TheContainingFolder) {
    // A trailing slash is ignored, so a folder's container is its parent; the root is its own
    // container.
    const std::pair<const char*, const char*> cases[] = {
        {"/home/u/file.pdf", "/home/u"},
        {"/home/u/folder/", "/home/u"},
        {"/file", "/"},
        {"/", "/"},
    };
    for (const auto& [path, folder] : cases)
        EXPECT_EQ(veneer::plugins::containing_folder(path), folder) << path;
}

// ---- showing items in the file manager ----------------------------------------------------

constexpr char file_manager_xml[] = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

// A private session bus for the test suite, and a stand-in file manager that records what it
// was asked to show.
class FileManagerBus : public ::testing::Test {
  protected:
    // g_test_dbus_up points DBUS_SESSION_BUS_ADDRESS at the private daemon. The old value is saved
    // first so teardown can put it back or remove it.
    static void SetUpTestSuite() {
        const char* before = g_getenv("DBUS_SESSION_BUS_ADDRESS");
        saved_address_ = before ? std::optional<std::string>(before) : std::nullopt;
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);
    }
    static void TearDownTestSuite() {
        // Stopped rather than taken down: the session connection of the road that asks the
        // session bus stays referenced by GLib.
        g_test_dbus_stop(bus_);
        g_object_unref(bus_);
        if (saved_address_) {
            g_setenv("DBUS_SESSION_BUS_ADDRESS", saved_address_->c_str(), TRUE);
        } else {
            g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
    }

    // Opens a separate client connection to the private bus. The message-bus flag makes GDBus
    // register with the daemon and get a unique name, which a well-known name and method calls
    // need. On failure the test is marked failed and an empty pointer is returned.
    static GObjectPtr<GDBusConnection> connect() {
        GError* error = nullptr;
        auto connection = GObjectPtr<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
            g_test_dbus_get_bus_address(bus_),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error));
        EXPECT_TRUE(connection) << (error ? error->message : "");
        g_clear_error(&error);
        return connection;
    }

    // Serves ShowItems under the file manager's name until the test ends.
    void start_file_manager() {
        // The file manager gets its own connection, so calls from a client connection travel
        // through the daemon like real traffic.
        file_manager_ = connect();
        GError* error = nullptr;
        info_ = g_dbus_node_info_new_for_xml(file_manager_xml, &error);
        ASSERT_NE(info_, nullptr);
        // `this` is passed as user data, so on_method_call records into the fixture of the running
        // test.
        static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
        registration_ =
            g_dbus_connection_register_object(file_manager_.get(), "/org/freedesktop/FileManager1",
                                              info_->interfaces[0], &vtable, this, nullptr, &error);
        ASSERT_NE(registration_, 0u) << (error ? error->message : "");
        // Claiming the well-known name is what lets callers reach the registered object; until
        // then, calls to that name find no owner.
        GVariant* reply = g_dbus_connection_call_sync(
            file_manager_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName",
            g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        ASSERT_NE(reply, nullptr) << (error ? error->message : "");
        g_variant_unref(reply);
    }

    // Each release is guarded because start_file_manager may not have run, or may have stopped at
    // an ASSERT partway.
    void TearDown() override {
        if (registration_ != 0)
            g_dbus_connection_unregister_object(file_manager_.get(), registration_);
        if (info_ != nullptr)
            g_dbus_node_info_unref(info_);
        if (file_manager_)
            g_dbus_connection_close_sync(file_manager_.get(), nullptr, nullptr);
    }

    // Records every URI of a ShowItems call. Any method gets an empty reply, so the caller never
    // waits for a timeout.
    static void on_method_call(GDBusConnection*, const char*, const char*, const char*,
                               const char* method, GVariant* parameters,
                               GDBusMethodInvocation* invocation, gpointer data) {
        auto& self = *static_cast<FileManagerBus*>(data);
        if (std::string_view(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const char* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const char* uri = nullptr;
            // "&s" borrows each string from the variant; push_back copies it into shown_ before
            // the next iteration frees it.
            while (g_variant_iter_loop(uris, "&s", &uri))
                self.shown_.push_back(uri);
            g_variant_iter_free(uris);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Reveals and waits on this thread's main loop for the outcome; records the fallback.
    veneer::Result<void> reveal(std::vector<std::string> paths, GDBusConnection* via,
                                std::optional<std::string> fallback_error = std::nullopt) {
        // Stays empty until reveal_items calls its completion callback, which is what ends the
        // wait below.
        std::optional<veneer::Result<void>> outcome;
        veneer::plugins::reveal_items(
            std::move(paths), via,
            [this, fallback_error](const std::string& folder) -> veneer::Result<void> {
                opened_.push_back(folder);
                if (fallback_error)
                    return veneer::make_error(*fallback_error);
                return {};
            },
            [&outcome](veneer::Result<void> result) { outcome = std::move(result); });
        // Blocks on the default context until some event is dispatched, and checks again after
        // each one.
        while (!outcome)
            g_main_context_iteration(nullptr, TRUE);
        return *outcome;
    }

    // Shared by all tests of the suite: started once in SetUpTestSuite and stopped once in
    // TearDownTestSuite.
    static GTestDBus* bus_;
    static std::optional<std::string> saved_address_;
    GObjectPtr<GDBusConnection> file_manager_;
    GDBusNodeInfo* info_ = nullptr;
    guint registration_ = 0;
    std::vector<std::string> shown_;
    // Folders passed to the fallback opener.
    std::vector<std::string> opened_;
};

GTestDBus* FileManagerBus::bus_ = nullptr;
std::optional<std::string> FileManagerBus::saved_address_;

TEST_F(FileManagerBus, AFileManagerOnTheBusIsAskedToShowTheItems) {
    start_file_manager();
    const auto client = connect();
    const auto shown = reveal({"/etc/hosts", "/tmp/a b"}, client.get());
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    // Paths reach the file manager as file URIs with the space escaped as %20, and the fallback is
    // not used.
    EXPECT_EQ(shown_, (std::vector<std::string>{"file:///etc/hosts", "file:///tmp/a%20b"}));
    EXPECT_TRUE(opened_.empty());
}

// No name owner is on the bus, so the fallback runs. /etc/hosts and /etc/passwd share /etc, so
// three paths give two folders.
TEST_F(FileManagerBus, WithoutOneTheContainingFoldersAreOpenedOnceEach) {
    const auto client = connect();
    const auto shown = reveal({"/etc/hosts", "/etc/passwd", "/tmp/x"}, client.get());
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    EXPECT_EQ(opened_, (std::vector<std::string>{"/etc", "/tmp"}));
}

// The fallback's error comes back unchanged as the reveal's result.
TEST_F(FileManagerBus, AFailingFallbackIsTheAnswer) {
    const auto client = connect();
    const auto shown = reveal({"/etc/hosts"}, client.get(), "could not start the opener");
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error().message, "could not start the opener");
}

// With a null connection reveal_items uses the session bus. Here that is the private daemon,
// because SetUpTestSuite redirected the address.
TEST_F(FileManagerBus, WithNoConnectionGivenTheSessionBusIsAsked) {
    start_file_manager();
    const auto shown = reveal({"/etc/hosts"}, nullptr);
    ASSERT_TRUE(shown.ok()) << shown.error().message;
    EXPECT_EQ(shown_, std::vector<std::string>{"file:///etc/hosts"});
    EXPECT_TRUE(opened_.empty());
}

}  // namespace
