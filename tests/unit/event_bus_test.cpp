/*
 * Checks EventBus: page listeners are kept by name, web view and callback, and emit returns
 * PageDelivery records in registration order for the caller to deliver, while native listeners are
 * called directly with the same event object. emit_to reaches one web view and no native code;
 * unlisten needs name, id and web view to match; forget_webview and forget_listener drop listeners
 * wholesale or by id. Ids stay distinct when listeners register from several threads.
 */
#include "../commands/event_bus.hpp"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace {

using nlohmann::json;
using veneer::EventBus;
using veneer::ListenerId;
using veneer::PageDelivery;

// Who a set of deliveries reaches: "<web view>#<callback>" in delivery order.
std::vector<std::string> reached(const std::vector<PageDelivery>& deliveries) {
    // Labels each delivery as "<web view>#<callback>" in delivery order.
    std::vector<std::string> who;
    for (const PageDelivery& d : deliveries)
        who.push_back(d.webview_label + "#" + std::to_string(d.callback));
    return who;
}

using Reached = std::vector<std::string>;

TEST(EventBus, EmitReachesEveryListenerOfTheNameInRegistrationOrder) {
    EventBus bus;
    bus.listen("saved", "main", 7);
    bus.listen("other", "main", 8);
    bus.listen("saved", "side", 9);
    bus.listen("saved", "main", 10);
    EXPECT_EQ(reached(bus.emit("saved", 1)), (Reached{"main#7", "side#9", "main#10"}));
    EXPECT_EQ(reached(bus.emit("other", 1)), (Reached{"main#8"}));
    EXPECT_TRUE(bus.emit("nobody", 1).empty());
    // Names are matched exactly, so case matters.
    EXPECT_TRUE(bus.emit("Saved", 1).empty());  // names are exact
}

TEST(EventBus, TheEventCarriesItsNameListenerAndPayload) {
    EventBus bus;
    const ListenerId id = bus.listen("saved", "main", 7);
    const json payload = {{"file", "a.pdf"}, {"pages", {1, 2}}};
    const auto deliveries = bus.emit("saved", payload);
    ASSERT_EQ(deliveries.size(), 1u);
    EXPECT_EQ(deliveries[0].listener, id);
    // Each delivery's event is an object of the event name, the listener's id and the payload.
    EXPECT_EQ(deliveries[0].event, (json{{"event", "saved"}, {"id", id}, {"payload", payload}}));
}

TEST(EventBus, EmitToReachesOnlyTheTargetWebview) {
    EventBus bus;
    bus.listen("ping", "main", 1);
    bus.listen("ping", "side", 2);
    bus.listen("pong", "side", 3);
    int native_calls = 0;
    bus.listen_native("ping", [&](const json&) { ++native_calls; });
    EXPECT_EQ(reached(bus.emit_to("side", "ping", nullptr)), (Reached{"side#2"}));
    EXPECT_EQ(reached(bus.emit_to("main", "ping", nullptr)), (Reached{"main#1"}));
    EXPECT_TRUE(bus.emit_to("nowhere", "ping", nullptr).empty());
    EXPECT_TRUE(bus.emit_to("main", "pong", nullptr).empty());
    EXPECT_EQ(native_calls, 0);  // native code is not a web view target
}

TEST(EventBus, AListenerHearsNothingBeforeItsRegistrationOrAfterUnlisten) {
    EventBus bus;
    EXPECT_TRUE(bus.emit("tick", 1).empty());
    const ListenerId id = bus.listen("tick", "main", 5);
    EXPECT_EQ(reached(bus.emit("tick", 2)), (Reached{"main#5"}));
    EXPECT_TRUE(bus.unlisten("tick", id, "main"));
    EXPECT_TRUE(bus.emit("tick", 3).empty());
    EXPECT_FALSE(bus.unlisten("tick", id, "main"));  // already gone
}

TEST(EventBus, APageRemovesOnlyItsOwnListenerUnderItsOwnName) {
    EventBus bus;
    const ListenerId id = bus.listen("tick", "main", 5);
    // A wrong web view, name or id each leaves the listener in place.
    EXPECT_FALSE(bus.unlisten("tick", id, "side"));
    EXPECT_FALSE(bus.unlisten("tock", id, "main"));
    EXPECT_FALSE(bus.unlisten("tick", id + 1, "main"));
    EXPECT_EQ(reached(bus.emit("tick", 1)), (Reached{"main#5"}));
}

TEST(EventBus, AReplacedPageLosesItsListenersOnly) {
    EventBus bus;
    bus.listen("tick", "main", 1);
    bus.listen("tock", "main", 2);
    bus.listen("tick", "side", 3);
    int native_calls = 0;
    bus.listen_native("tick", [&](const json&) { ++native_calls; });
    // Every listener of "main" goes, under every name; "side" and native listeners stay.
    bus.forget_webview("main");
    EXPECT_EQ(reached(bus.emit("tick", 1)), (Reached{"side#3"}));
    EXPECT_TRUE(bus.emit("tock", 1).empty());
    EXPECT_EQ(native_calls, 1);
    // A listener the new page registers is heard again.
    bus.listen("tick", "main", 4);
    EXPECT_EQ(reached(bus.emit("tick", 1)), (Reached{"side#3", "main#4"}));
}

TEST(EventBus, AListenerWhoseCallbackIsGoneEnds) {
    EventBus bus;
    const ListenerId gone = bus.listen("tick", "main", 1);
    bus.listen("tick", "main", 2);
    // forget_listener needs only the id, and listener_count drops to 1.
    bus.forget_listener(gone);
    EXPECT_EQ(reached(bus.emit("tick", 1)), (Reached{"main#2"}));
    EXPECT_EQ(bus.listener_count(), 1u);
}

TEST(EventBus, NativeListenersHearPageAndNativeEmits) {
    EventBus bus;
    std::vector<json> heard;
    const ListenerId id = bus.listen_native("saved", [&](const json& e) { heard.push_back(e); });
    bus.listen("saved", "main", 3);
    const auto deliveries = bus.emit("saved", "a.pdf");
    EXPECT_EQ(reached(deliveries), (Reached{"main#3"}));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0], (json{{"event", "saved"}, {"id", id}, {"payload", "a.pdf"}}));

    // An empty web view label does not match a native listener, so pages cannot remove one.
    EXPECT_FALSE(bus.unlisten("saved", id, ""));  // a page cannot remove native listeners
    EXPECT_TRUE(bus.unlisten_native(id));
    bus.emit("saved", 2);
    EXPECT_EQ(heard.size(), 1u);
}

TEST(EventBus, ANativeListenerMayUseTheBusWhileItIsCalled) {
    EventBus bus;
    ListenerId self = 0;
    // self is set when listen_native returns and the lambda reads it by reference, so at call time
    // it holds the right id; the second emit then calls nothing, and the test only ends if the bus
    // can be re-entered from its own callback.
    self = bus.listen_native("once", [&](const json&) {
        bus.unlisten_native(self);
        bus.listen("later", "main", 9);
    });
    bus.emit("once", nullptr);
    bus.emit("once", nullptr);
    EXPECT_EQ(reached(bus.emit("later", nullptr)), (Reached{"main#9"}));
}

TEST(EventBus, ListenersFromManyThreadsGetDistinctIds) {
    EventBus bus;
    std::vector<std::thread> threads;
    std::vector<std::vector<ListenerId>> ids(4);
    for (std::size_t t = 0; t < ids.size(); ++t) {
        // t is copied into each thread, so every thread appends only to its own ids[t]; 4 × 250
        // gives 1000 ids.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 250; ++i)
                ids[t].push_back(bus.listen("tick", "main", t));
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<ListenerId> distinct;
    for (const auto& list : ids)
        distinct.insert(list.begin(), list.end());
    EXPECT_EQ(distinct.size(), 1000u);
    EXPECT_EQ(bus.emit("tick", nullptr).size(), 1000u);
}

}  // namespace
