#pragma once

#include "service/store/StoreResult.h"

#include <gtest/gtest.h>

#include <utility>

namespace ServiceTest {

// The value of a store result that the test needs found; anything else fails
// the test (with the store's message) and gives an empty value.
template <class T> T found(StoreResult<T> result)
{
    EXPECT_TRUE(result.isFound()) << (result.isMissing() ? std::string("missing")
                                                         : result.error().toStdString());
    return result.isFound() ? std::move(result).value() : T();
}

} // namespace ServiceTest
