// A parsed tree keeps its strings, arrays and objects in blocks of its own.
// Whatever part of it is moved out must stay intact however long it lives and
// wherever it is freed, and the blocks must go back only when nothing taken
// from them is left (LeakSanitizer reports blocks that never go back).

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "orvanel/json/reader.hpp"
#include "orvanel/json/writer.hpp"

namespace orvanel::json {
namespace {

// Long enough that no string of it fits inside a string object.
const std::string kDocument =
    R"({"name":"a name longer than any short string","items":[{"label":"the first item of the list here"},)"
    R"({"label":"the second item of the list here"}],"tail":"one more long text to fill a block"})";

Value parsed(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << v.error().message;
  return v ? std::move(*v) : Value();
}

// Parses enough other documents to take and overwrite any block given back.
void churn() {
  std::string big = "[";
  for (int i = 0; i < 4000; ++i) big += std::string(i ? "," : "") + R"("xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx")";
  big += "]";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(parse(big));
}

TEST(ValueStorage, PartsMovedOutOutliveTheirTree) {
  String name;
  Array items;
  Value tail;
  {
    Value root = parsed(kDocument);
    name = std::move(root.as_object()[1].value.as_string());
    items = std::move(root.find("items")->as_array());
    tail = std::move(root.as_object()[2].value);
  }
  churn();
  EXPECT_EQ(name, "a name longer than any short string");
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(to_compact(items[0]), R"({"label":"the first item of the list here"})");
  EXPECT_EQ(to_compact(items[1]), R"({"label":"the second item of the list here"})");
  EXPECT_EQ(tail, Value("one more long text to fill a block"));
}

TEST(ValueStorage, CopiesAndChangesAfterTheParseAreIndependent) {
  Value copy;
  {
    Value root = parsed(kDocument);
    copy = root;
    root.as_object()[0].value.as_array().push_back(Value("added"));
    root.set("another key longer than a short string", Value("and a long value for that key"));
    EXPECT_EQ(to_compact(root),
              R"({"another key longer than a short string":"and a long value for that key",)"
              R"("items":[{"label":"the first item of the list here"},{"label":"the second item of the list here"},)"
              R"("added"],"name":"a name longer than any short string","tail":"one more long text to fill a block"})");
  }
  churn();
  EXPECT_EQ(to_compact(copy),
            R"({"items":[{"label":"the first item of the list here"},{"label":"the second item of the list here"}],)"
            R"("name":"a name longer than any short string","tail":"one more long text to fill a block"})");
}

// Parts of one tree freed on several threads at once, while other threads
// parse: the blocks go back exactly once, after the last part.
TEST(ValueStorage, PartsFreedOnOtherThreads) {
  for (int round = 0; round < 20; ++round) {
    Value root = parsed(kDocument);
    std::vector<Value> parts;
    for (Member& m : root.as_object()) parts.push_back(std::move(m.value));
    std::vector<std::thread> threads;
    for (Value& part : parts) {
      threads.emplace_back([p = std::move(part)]() mutable {
        EXPECT_FALSE(to_compact(p).empty());
        p = Value();
        EXPECT_TRUE(parse(kDocument));
      });
    }
    root = Value();
    for (std::thread& t : threads) t.join();
  }
}

// A tree holding parts of two parses and of the heap, freed on another
// thread while this one parses: each part goes back to where it came from
// (the frees are handed back in runs by owner), so every block goes back once.
TEST(ValueStorage, TreeOfSeveralParsesFreedOnAnotherThread) {
  for (int round = 0; round < 10; ++round) {
    Value root = parsed(kDocument);
    Value other = parsed(kDocument);
    Array& items = root.as_object()[0].value.as_array();
    items.push_back(std::move(other.as_object()[1].value));
    items.push_back(Value("a string made on the heap, long enough to need storage"));
    items.push_back(std::move(other));
    items.push_back(parsed(R"(["and the last part from yet another parse"])"));
    std::thread t([r = std::move(root)]() mutable {
      EXPECT_EQ(r.as_object()[0].value.as_array().size(), 6u);
      r = Value();
    });
    churn();
    t.join();
  }
  churn();
}

// Copies and moves of every kind of value into every other: a copy equals
// its source, a move takes the content and leaves its source null, and a
// value can take a part of itself.
TEST(ValueStorage, CopiesAndMovesBetweenKinds) {
  const Value samples[] = {
      Value(),
      Value(true),
      Value(Number::from_signed(-7)),
      Value("short"),
      Value("a string long enough to need storage of its own"),
      parsed(R"([1,"two",[3],{"four":"a string long enough to need storage"}])"),
      parsed(R"({"key long enough to need storage of its own":[true,null],"b":{"c":"d"}})"),
  };
  for (const Value& from : samples) {
    for (const Value& to : samples) {
      Value copy = to;
      copy = from;
      EXPECT_EQ(copy, from);
      Value source = from;
      Value moved = to;
      moved = std::move(source);
      EXPECT_EQ(moved, from);
      EXPECT_TRUE(source.is_null());
      Value constructed(std::move(moved));
      EXPECT_EQ(constructed, from);
      EXPECT_TRUE(moved.is_null());
      if (from.kind() != to.kind()) {
        EXPECT_NE(from, to);
      }
    }
  }
  Value self = samples[5];
  Value& alias = self;
  self = std::move(alias);
  EXPECT_EQ(self, samples[5]);
  self = std::move(self.as_array()[3]);
  EXPECT_EQ(to_compact(self), R"({"four":"a string long enough to need storage"})");
  self = std::move(self.as_object()[0].value);
  EXPECT_EQ(self, Value("a string long enough to need storage"));
  EXPECT_THROW((void)self.as_array(), std::bad_variant_access);
  EXPECT_THROW((void)samples[1].as_number(), std::bad_variant_access);
  EXPECT_THROW((void)samples[0].as_bool(), std::bad_variant_access);
}

}  // namespace
}  // namespace orvanel::json
