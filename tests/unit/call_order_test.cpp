#include "call_order.hpp"

#include <gtest/gtest.h>

namespace {

// A document's later calls wait for its calls still being decoded; another document's never do,
// and a document waits no longer once its last pending call has left.
TEST(CallOrder, ADocumentWaitsForItsOwnCallsAlone) {
    veneer::CallOrder order;
    EXPECT_FALSE(order.waits("a-1"));
    order.enter("a-1");
    order.enter("a-1");
    EXPECT_TRUE(order.waits("a-1"));
    EXPECT_FALSE(order.waits("a-2"));
    EXPECT_FALSE(order.waits("b-1"));  // another process's document of the same number
    order.leave("a-1");
    EXPECT_TRUE(order.waits("a-1"));
    order.leave("a-1");
    EXPECT_FALSE(order.waits("a-1"));
    order.leave("a-1");  // nothing pending: no effect
    order.enter("a-1");
    EXPECT_TRUE(order.waits("a-1"));
}

}  // namespace
