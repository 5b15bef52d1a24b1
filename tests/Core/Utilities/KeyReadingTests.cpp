#include "Core/Utilities/KeyReading.h"

#include "support/AsyncTest.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace {

struct KeyCase {
    const char* name;
    KeyReader reader;
    std::optional<QString> expected;
};

} // namespace

// Every caller treats what cannot be read as no key, so each says "missing key"
// the same way instead of failing with a keyring's own error.
TEST(KeyReading, WhatCannotBeReadIsNoKey)
{
    const KeyCase cases[] = {
        {"no reader", KeyReader{}, std::nullopt},
        {"no item", [] { return std::optional<QString>(); }, std::nullopt},
        {"blank", [] { return std::optional<QString>(QStringLiteral(" \t")); }, std::nullopt},
        {"empty", [] { return std::optional<QString>(QString()); }, std::nullopt},
        {"the reader throws", []() -> std::optional<QString> { throw std::runtime_error("keyring locked"); },
         std::nullopt},
        {"a key", [] { return std::optional<QString>(QStringLiteral("sk-test")); }, QStringLiteral("sk-test")},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(await(readKeyOffThread(c.reader)), c.expected);
    }
}

TEST(KeyReading, TheKeyringIsReadOffTheCallersThread)
{
    const std::thread::id caller = std::this_thread::get_id();
    std::thread::id reader;
    const std::optional<QString> key = await(readKeyOffThread([&reader] {
        reader = std::this_thread::get_id();
        return std::optional<QString>(QStringLiteral("sk-test"));
    }));
    EXPECT_EQ(key, QStringLiteral("sk-test"));
    EXPECT_NE(reader, caller);
}
