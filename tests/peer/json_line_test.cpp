// The peer's JSON lines must stay parseable and valid UTF-8 whatever the
// partner sends as descriptions and texts.
#include "JsonLine.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using zorvinka::peer::JsonLine;

struct QuoteCase {
    const char* name;
    std::string input;
    std::string expected;
};

void PrintTo(const QuoteCase& c, std::ostream* os) { *os << c.name; }

class JsonQuote : public testing::TestWithParam<QuoteCase> {};

TEST_P(JsonQuote, EscapesToValidJson) { EXPECT_EQ(JsonLine::Quote(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Strings, JsonQuote,
    testing::Values(QuoteCase{"plain", "abc", "\"abc\""}, QuoteCase{"empty", "", "\"\""},
                    QuoteCase{"quote_and_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    QuoteCase{"short_escapes", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
                    QuoteCase{"other_controls", std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
                    QuoteCase{"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                    QuoteCase{"czech_kept_as_utf8", "Připojit žluťoučký", "\"Připojit žluťoučký\""},
                    QuoteCase{"four_byte_kept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
                    QuoteCase{"slash_unescaped", "a/b", "\"a/b\""},
                    QuoteCase{"lone_continuation", "a\x80z", "\"a\\ufffdz\""},
                    QuoteCase{"truncated_sequence", "\xc5", "\"\\ufffd\""},
                    QuoteCase{"overlong_slash", "\xc0\xaf", "\"\\ufffd\\ufffd\""},
                    QuoteCase{"surrogate", "\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},
                    QuoteCase{"beyond_unicode", "\xf4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""},
                    QuoteCase{"latin1_byte", "caf\xe9", "\"caf\\ufffd\""}),
    [](const testing::TestParamInfo<QuoteCase>& info) { return info.param.name; });

TEST(JsonLineObject, KeepsFieldOrderAndTypes)
{
    const std::string line = JsonLine("resource")
                                 .Add("kind", "stream")
                                 .Add("size", std::uint64_t{18446744073709551615ull})
                                 .Add("value", std::int64_t{-42})
                                 .Add("ok", false)
                                 .Add("path", std::optional<std::string>())
                                 .Add("inbox", std::optional<std::string>("/tmp/x"))
                                 .Text();
    EXPECT_EQ(line,
              "{\"event\":\"resource\",\"kind\":\"stream\",\"size\":18446744073709551615,"
              "\"value\":-42,\"ok\":false,\"path\":null,\"inbox\":\"/tmp/x\"}");
}

TEST(JsonLineObject, WritesAListOfStringsAsAnArray)
{
    EXPECT_EQ(JsonLine("addresses").Add("addresses", std::vector<std::string>{"10.77.0.2", "127.0.0.1"}).Text(),
              "{\"event\":\"addresses\",\"addresses\":[\"10.77.0.2\",\"127.0.0.1\"]}");
    EXPECT_EQ(JsonLine("addresses")
                  .Add("addresses", std::vector<std::string>{})
                  .Add("odd", std::vector<std::string>{"a\"b"})
                  .Text(),
              "{\"event\":\"addresses\",\"addresses\":[],\"odd\":[\"a\\\"b\"]}");
}

}  // namespace
