// The tools' JSON writer: nesting, separators, empty containers and strings
// from outside the program (control characters, bytes that are no UTF-8).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tools/common/JsonWriter.h"

namespace {

TEST(JsonWriter, NestsWithOneMemberALine) {
    tools::JsonWriter json;
    json.BeginObject().Member("tool", "x").Member("version", 1).Member("sound", false);
    json.Key("empty").BeginArray().EndArray();
    json.Key("none").Optional(std::optional<uint32_t>{});
    json.Key("list").BeginArray().Number(uint64_t{1}).BeginObject().EndObject().EndArray();
    json.Key("inner").BeginObject().Member("n", int64_t{-2}).EndObject();
    json.EndObject();
    EXPECT_EQ(json.Text(), R"({
  "tool": "x",
  "version": 1,
  "sound": false,
  "empty": [],
  "none": null,
  "list": [
    1,
    {}
  ],
  "inner": {
    "n": -2
  }
}
)");
}

TEST(JsonWriter, StringsFromOutsideStayValidJson) {
    const struct {
        const char* name;
        std::string text;
        std::string written;
    } cases[] = {
        {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
        {"line end and escape", "x\n\x1B[2J", R"("x\n\u001b[2J")"},
        {"korean", "산돌고딕M.ttf", "\"산돌고딕M.ttf\""},
        {"no utf-8", "v\xFF", "\"v\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        tools::JsonWriter json;
        json.String(c.text);
        EXPECT_EQ(json.Text(), c.written + "\n");
    }
}

} // namespace
