// Variable stores: replacement and its destructor, scopes through pushed
// contexts, destroy order, cut values, names longer than the field, and the
// lookup table of a large store against a plain model of the chains.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/hash.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

namespace {

// What each destructor call saw, and whether the name could still be looked
// up in the watched store at that moment.
struct DestructorCall {
  std::string name;
  std::string value;
  int16_t type;
  uint16_t flag;
  void* param;
  bool stillVisible;
};
std::vector<DestructorCall> calls;
VarStore* watched = nullptr;

void RecordDestructor(const char* name, const char* value, int16_t type, uint16_t flag,
                      void* param) {
  bool visible = watched != nullptr && GetVariableValue(watched, name) != nullptr;
  calls.push_back({name, value, type, flag, param, visible});
}

std::vector<std::string> CalledNames() {
  std::vector<std::string> names;
  for (const DestructorCall& c : calls) names.push_back(c.name);
  return names;
}

class VarStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeMemoryPool();
    calls.clear();
    watched = nullptr;
    ASSERT_EQ(InitializeVariableStore(&outer), 1);
  }
  void TearDown() override {
    DestroyVariableStore(&outer);
    SetPoolFailAfter(0);
    EXPECT_EQ(GetReservedPool()->head, nullptr) << "blocks left reserved";
    ReleaseMemoryPool();
  }
  int Store(VarStore* store, const char* name, const char* value) {
    return StoreVariable(store, name, value, VAR_TYPE_SET_MACRO, 0, nullptr, RecordDestructor);
  }
  VarStore outer;
};

TEST_F(VarStoreTest, StoresAndReadsBackEveryField) {
  int object = 0;
  ASSERT_EQ(StoreVariable(&outer, "Block", "tmp1.$$$", VAR_TYPE_DEF_MACRO, 1, &object, nullptr), 1);
  ASSERT_NE(outer.lastMatch, nullptr);
  EXPECT_STREQ(outer.lastMatch->name, "Block");
  EXPECT_STREQ(GetVariableValue(&outer, "BLOCK"), "tmp1.$$$");
  EXPECT_EQ(GetVariableType(&outer, "block"), VAR_TYPE_DEF_MACRO);
  const Variable* block = LookUpVariable(&outer, "BLOCK");
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->flag, 1);
  EXPECT_EQ(GetVariableParam(&outer, "BLOCK"), &object);
  EXPECT_EQ(VariableExists(&outer, "bLoCk"), 1);

  ASSERT_EQ(StoreVariable(&outer, "EMPTY", nullptr, VAR_TYPE_OPTION, 0, nullptr, nullptr), 1);
  EXPECT_STREQ(GetVariableValue(&outer, "EMPTY"), "");
}

TEST_F(VarStoreTest, AbsentAndMissingNamesGiveNothing) {
  ASSERT_EQ(Store(&outer, "X", "1"), 1);
  for (const char* name : {"Y", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(name == nullptr ? "none" : name);
    EXPECT_EQ(GetVariableType(&outer, name), -1);
    EXPECT_EQ(GetVariableValue(&outer, name), nullptr);
    EXPECT_EQ(GetVariableParam(&outer, name), nullptr);
    EXPECT_EQ(VariableExists(&outer, name), 0);
    EXPECT_EQ(RemoveVariable(&outer, name), 0);
  }
  EXPECT_TRUE(calls.empty());
}

// Buckets follow the folded-byte sum with (position mod 4) shifts, 16-bit.
TEST_F(VarStoreTest, NamesHashIntoTheirBuckets) {
  struct HashCase {
    std::string name;
    unsigned bucket;
  };
  const HashCase cases[] = {
      {"AbC", 41},                     // 65 + 66*2 + 67*4 = 465
      {"\xE9", 21},                    // 233, not folded
      {std::string(300, '\xFF'), 33},  // 75 * 255*15 = 286875, wraps to 24731
  };
  for (const HashCase& c : cases) {
    ASSERT_EQ(Store(&outer, c.name.c_str(), "v"), 1);
    ASSERT_NE(outer.buckets[c.bucket], nullptr);
    EXPECT_EQ(std::string(outer.buckets[c.bucket]->name), c.name);
    EXPECT_EQ(outer.lastMatch, outer.buckets[c.bucket]);
  }
}

TEST_F(VarStoreTest, ReplacingRunsTheOldDestructorFirstAndTakesTheNewCase) {
  watched = &outer;
  ASSERT_EQ(Store(&outer, "TITLE", "old"), 1);
  ASSERT_EQ(Store(&outer, "Title", "new"), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, "TITLE");
  EXPECT_EQ(calls[0].value, "old");
  EXPECT_FALSE(calls[0].stillVisible);  // gone before the new one is stored
  EXPECT_STREQ(GetVariableValue(&outer, "title"), "new");

  EXPECT_EQ(RemoveVariable(&outer, "TITLE"), 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].name, "Title");
  EXPECT_EQ(outer.lastMatch, nullptr);
  EXPECT_EQ(RemoveVariable(&outer, "TITLE"), 0);
  EXPECT_EQ(calls.size(), 2u);
}

TEST_F(VarStoreTest, OnlyAsciiLettersFold) {
  ASSERT_EQ(Store(&outer, "caf\xE9", "small"), 1);
  ASSERT_EQ(Store(&outer, "CAF\xC9", "capital"), 1);
  EXPECT_STREQ(GetVariableValue(&outer, "CAF\xE9"), "small");
  EXPECT_STREQ(GetVariableValue(&outer, "caf\xC9"), "capital");
  EXPECT_TRUE(calls.empty());
}

// Values of any length are kept whole; the destructor sees them whole too.
TEST_F(VarStoreTest, LongValuesAreKeptWhole) {
  for (size_t length : {size_t{511}, size_t{512}, size_t{600}, size_t{1} << 20}) {
    SCOPED_TRACE(length);
    std::string value(length, 'v');
    value[length - 1] = 'L';
    ASSERT_EQ(Store(&outer, "LONG", value.c_str()), 1);
    EXPECT_EQ(std::string(GetVariableValue(&outer, "LONG")), value);
  }
  ASSERT_EQ(RemoveVariable(&outer, "LONG"), 1);
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls.back().value, std::string((size_t{1} << 20) - 1, 'v') + "L");
}

TEST_F(VarStoreTest, InnerStoreShadowsUntilPoppedAndDestroyed) {
  VarStore file, local;
  ASSERT_EQ(InitializeVariableStore(&file), 1);
  ASSERT_EQ(InitializeVariableStore(&local), 1);
  PushVariableStoreContext(&outer, &file);
  ASSERT_EQ(Store(&outer, "X", "outer"), 1);
  ASSERT_EQ(Store(&outer, "ONLYOUTER", "o"), 1);
  ASSERT_EQ(Store(&file, "x", "file"), 1);

  // Pushed through the outer member, the context goes below the innermost.
  PushVariableStoreContext(&outer, &local);
  EXPECT_EQ(file.child, &local);
  EXPECT_EQ(local.parent, &file);
  ASSERT_EQ(Store(&local, "X", "local"), 1);
  EXPECT_STREQ(GetVariableValue(&local, "X"), "local");
  EXPECT_STREQ(GetVariableValue(&file, "X"), "file");
  EXPECT_STREQ(GetVariableValue(&outer, "X"), "outer");
  EXPECT_STREQ(GetVariableValue(&local, "ONLYOUTER"), "o");

  // Removal touches the given store only.
  EXPECT_EQ(RemoveVariable(&local, "ONLYOUTER"), 0);
  EXPECT_STREQ(GetVariableValue(&local, "ONLYOUTER"), "o");
  EXPECT_TRUE(calls.empty());

  EXPECT_EQ(PopVariableStoreContext(&outer), &local);
  EXPECT_EQ(file.child, nullptr);
  EXPECT_EQ(local.parent, nullptr);
  DestroyVariableStore(&local);
  EXPECT_EQ(local.buckets, nullptr);
  EXPECT_EQ(CalledNames(), std::vector<std::string>{"X"});
  EXPECT_STREQ(GetVariableValue(&file, "X"), "file");

  EXPECT_EQ(PopVariableStoreContext(&file), &file);
  DestroyVariableStore(&file);
  EXPECT_STREQ(GetVariableValue(&outer, "X"), "outer");
  EXPECT_EQ(outer.child, nullptr);
}

TEST_F(VarStoreTest, PopOfASingleStoreUnlinksNothing) {
  ASSERT_EQ(Store(&outer, "X", "1"), 1);
  EXPECT_EQ(PopVariableStoreContext(&outer), &outer);
  EXPECT_EQ(outer.parent, nullptr);
  EXPECT_EQ(outer.child, nullptr);
  EXPECT_STREQ(GetVariableValue(&outer, "X"), "1");
}

// Outer stores go first; within a store buckets go in order and each bucket
// from its most recent variable. "A" and "\xAB" share bucket 12, "5" is in 0.
TEST_F(VarStoreTest, DestroyRunsDestructorsOuterStoreFirst) {
  VarStore inner;
  ASSERT_EQ(InitializeVariableStore(&inner), 1);
  PushVariableStoreContext(&outer, &inner);
  ASSERT_EQ(Store(&inner, "INNER", "i"), 1);
  ASSERT_EQ(Store(&outer, "A", "1"), 1);
  ASSERT_EQ(Store(&outer, "\xAB", "2"), 1);
  ASSERT_EQ(Store(&outer, "5", "3"), 1);
  DestroyVariableStore(&outer);
  EXPECT_EQ(CalledNames(), (std::vector<std::string>{"5", "\xAB", "A", "INNER"}));
  EXPECT_EQ(outer.buckets, nullptr);
  EXPECT_EQ(inner.buckets, nullptr);
  EXPECT_EQ(outer.child, nullptr);
  EXPECT_EQ(inner.parent, nullptr);
  // A destroyed store may be initialised again.
  ASSERT_EQ(InitializeVariableStore(&outer), 1);
  EXPECT_EQ(VariableExists(&outer, "A"), 0);
}

TEST_F(VarStoreTest, FailedStoreLeavesTheNameUndefined) {
  ASSERT_EQ(Store(&outer, "X", "1"), 1);
  SetPoolFailAfter(1);
  EXPECT_EQ(Store(&outer, "X", "2"), 0);
  SetPoolFailAfter(0);
  EXPECT_EQ(CalledNames(), std::vector<std::string>{"X"});
  EXPECT_EQ(VariableExists(&outer, "X"), 0);
}

TEST_F(VarStoreTest, LongNamesAreKeptWhole) {
  const std::string first = std::string(255, 'n') + std::string(45, 'a');
  const std::string second = std::string(255, 'n') + std::string(45, 'b');
  const std::string prefix(255, 'n');
  ASSERT_EQ(Store(&outer, first.c_str(), "1"), 1);
  ASSERT_EQ(Store(&outer, second.c_str(), "2"), 1);
  EXPECT_TRUE(calls.empty());
  EXPECT_STREQ(GetVariableValue(&outer, first.c_str()), "1");
  EXPECT_STREQ(GetVariableValue(&outer, second.c_str()), "2");
  EXPECT_EQ(VariableExists(&outer, prefix.c_str()), 0);
  // Upper case finds it too: the whole name compares as any name does.
  std::string upper = first;
  for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
  EXPECT_STREQ(GetVariableValue(&outer, upper.c_str()), "1");

  ASSERT_EQ(Store(&outer, first.c_str(), "3"), 1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].name, first);
  EXPECT_EQ(calls[0].value, "1");
  EXPECT_STREQ(GetVariableValue(&outer, first.c_str()), "3");
  EXPECT_STREQ(GetVariableValue(&outer, second.c_str()), "2");

  EXPECT_EQ(RemoveVariable(&outer, first.c_str()), 1);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].name, first);
  EXPECT_EQ(calls[1].value, "3");
  EXPECT_EQ(VariableExists(&outer, first.c_str()), 0);
  EXPECT_STREQ(GetVariableValue(&outer, second.c_str()), "2");
}

}  // namespace

// The bucket tables against the plain rule they stand in for: a name is
// found in the innermost store of the chain that holds it, compared without
// regard to case. Thousands of random names (so that every bucket's chain
// grows long enough for a table), stored, replaced, removed and looked up
// in random order and letter case, in a store with a parent.
namespace {

std::string Folded(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

std::string RandomCase(std::string name, std::mt19937& random) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z' && random() % 2) c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

TEST(VarStoreComparison, TablesFindWhatAWalkOfTheChainsFinds) {
  InitializeMemoryPool();
  std::mt19937 random(20261223);
  VarStore outer;
  VarStore inner;
  ASSERT_EQ(InitializeVariableStore(&outer), 1);
  ASSERT_EQ(InitializeVariableStore(&inner), 1);
  PushVariableStoreContext(&outer, &inner);
  std::map<std::string, std::string> model[2];  // by folded name: outer, inner
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    std::string name = "N" + std::to_string(random() % 100000);
    if (i % 97 == 0) name += std::string(300, 'L');  // longer than the field
    names.push_back(name);
  }
  for (int step = 0; step < 40000; ++step) {
    const std::string& name = names[random() % names.size()];
    std::string spelled = RandomCase(name, random);
    int which = static_cast<int>(random() % 2);
    VarStore* store = which ? &inner : &outer;
    switch (random() % 4) {
      case 0:
      case 1: {
        std::string value = "v" + std::to_string(step);
        ASSERT_EQ(StoreVariable(store, spelled.c_str(), value.c_str(), VAR_TYPE_SET_MACRO, 0,
                                nullptr, nullptr),
                  1);
        model[which][Folded(name)] = value;
        break;
      }
      case 2:
        EXPECT_EQ(RemoveVariable(store, spelled.c_str()), model[which].erase(Folded(name)) ? 1 : 0)
            << spelled;
        break;
      default: {
        const char* found = GetVariableValue(&inner, spelled.c_str());
        auto own = model[1].find(Folded(name));
        auto parent = model[0].find(Folded(name));
        const std::string* expected = own != model[1].end()      ? &own->second
                                      : parent != model[0].end() ? &parent->second
                                                                 : nullptr;
        if (expected == nullptr) {
          EXPECT_EQ(found, nullptr) << spelled;
        } else {
          ASSERT_NE(found, nullptr) << spelled;
          EXPECT_EQ(found, *expected) << spelled;
        }
      }
    }
  }
  PopVariableStoreContext(&inner);
  DestroyVariableStore(&inner);
  DestroyVariableStore(&outer);
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  ReleaseMemoryPool();
}

// Far past the size where a bucket's table used to stop growing (2,048
// slots, about 1,000 names a bucket): every name is still found, removed
// and replaced, and each chain keeps its order, the latest name first.
TEST(VarStoreComparison, TwoHundredThousandNamesKeepTheirChains) {
  InitializeMemoryPool();
  VarStore store;
  ASSERT_EQ(InitializeVariableStore(&store), 1);
  constexpr int COUNT = 200000;
  auto nameOf = [](int i) { return "M" + std::to_string(i); };
  for (int i = 0; i < COUNT; ++i) {
    ASSERT_EQ(StoreVariable(&store, nameOf(i).c_str(), nameOf(i).c_str(), VAR_TYPE_SET_MACRO, 0,
                            nullptr, nullptr),
              1);
  }
  std::map<unsigned, std::vector<std::string>> chains;  // bucket: names, latest first
  for (unsigned b = 0; b < VARSTORE_BUCKETS; ++b) {
    for (Variable* v = store.buckets[b]; v != nullptr; v = v->next) chains[b].push_back(v->name);
  }
  size_t total = 0;
  for (auto& [bucket, names] : chains) {
    total += names.size();
    for (size_t i = 1; i < names.size(); ++i) {
      ASSERT_GT(std::stoi(names[i - 1].substr(1)), std::stoi(names[i].substr(1))) << bucket;
    }
  }
  EXPECT_EQ(total, static_cast<size_t>(COUNT));
  for (int i = 0; i < COUNT; i += 2) {
    ASSERT_EQ(RemoveVariable(&store, Folded(nameOf(i)).c_str()), 1) << i;
  }
  for (int i = 0; i < COUNT; ++i) {
    const char* value = GetVariableValue(&store, ("m" + std::to_string(i)).c_str());
    if (i % 2 == 0) {
      ASSERT_EQ(value, nullptr) << i;
    } else {
      ASSERT_NE(value, nullptr) << i;
      ASSERT_EQ(std::string(value), nameOf(i));
    }
  }
  ASSERT_EQ(StoreVariable(&store, "M1", "again", VAR_TYPE_SET_MACRO, 0, nullptr, nullptr), 1);
  EXPECT_STREQ(GetVariableValue(&store, "M1"), "again");
  unsigned bucket = 0;
  for (unsigned b = 0; b < VARSTORE_BUCKETS; ++b) {
    if (store.buckets[b] != nullptr && std::string(store.buckets[b]->name) == "M1") bucket = b;
  }
  ASSERT_NE(store.buckets[bucket], nullptr);
  EXPECT_STREQ(store.buckets[bucket]->name, "M1");  // a replaced name goes to its chain's head
  DestroyVariableStore(&store);
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  ReleaseMemoryPool();
}

std::string Lowered(std::string name) {
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// The full hash a table slot keeps: FNV-1a over the name, 'a' to 'z' folded.
uint32_t FoldedHash(const std::string& name) {
  uint32_t hash = FNV32_OFFSET;
  for (char c : Folded(name)) hash = HashByte32(hash, static_cast<unsigned char>(c));
  return hash;
}

// A store large enough to have its table, with names of its own.
class LargeStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeMemoryPool();
    ASSERT_EQ(InitializeVariableStore(&store), 1);
    for (int i = 0; i < 500; ++i) ASSERT_EQ(Store(("F" + std::to_string(i)).c_str(), "f"), 1);
  }
  void TearDown() override {
    DestroyVariableStore(&store);
    EXPECT_EQ(GetReservedPool()->head, nullptr) << "blocks left reserved";
    ReleaseMemoryPool();
  }
  int Store(const char* name, const char* value) {
    return StoreVariable(&store, name, value, VAR_TYPE_SET_MACRO, 0, nullptr, nullptr);
  }
  const char* Value(const std::string& name) { return GetVariableValue(&store, name.c_str()); }
  VarStore store;
};

// Names of equal full hash share a home slot: each is still told from the
// other by its name, and either leaves without taking the other along.
TEST_F(LargeStoreTest, NamesOfOneFullHashAreToldApartByName) {
  const std::pair<std::string, std::string> pairs[] = {
      {"EDFJUVL", "BQAKYFX"}, {"WBHJGRY", "ARXWYBJ"}, {"XRNDZQM", "RWCYTPO"}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(first + " " + second);
    ASSERT_EQ(FoldedHash(first), FoldedHash(second));
    ASSERT_EQ(Store(first.c_str(), "first"), 1);
    ASSERT_EQ(Store(second.c_str(), "second"), 1);
    EXPECT_STREQ(Value(Lowered(first)), "first");
    EXPECT_STREQ(Value(Lowered(second)), "second");
    EXPECT_EQ(RemoveVariable(&store, first.c_str()), 1);
    EXPECT_EQ(Value(first), nullptr);
    EXPECT_STREQ(Value(second), "second");
    EXPECT_EQ(RemoveVariable(&store, first.c_str()), 0);
    ASSERT_EQ(Store(first.c_str(), "again"), 1);
    EXPECT_STREQ(Value(first), "again");
    EXPECT_STREQ(Value(second), "second");
  }
}

// The table grows many times over while names leave it between growths:
// at every power of two, each name stored and not removed is found with
// its value, and none removed is.
TEST_F(LargeStoreTest, GrowsWhileNamesLeave) {
  std::set<int> kept;
  std::set<int> removed;
  for (int i = 0; i < 20000; ++i) {
    ASSERT_EQ(Store(("G" + std::to_string(i)).c_str(), std::to_string(i).c_str()), 1);
    kept.insert(i);
    if (i % 3 == 2 && kept.erase(i / 2) == 1) {
      ASSERT_EQ(RemoveVariable(&store, ("g" + std::to_string(i / 2)).c_str()), 1) << i;
      removed.insert(i / 2);
    }
    if ((i & (i - 1)) != 0) continue;
    for (int k : kept) ASSERT_STREQ(Value("G" + std::to_string(k)), std::to_string(k).c_str());
    for (int r : removed) ASSERT_EQ(Value("G" + std::to_string(r)), nullptr) << r;
  }
  EXPECT_FALSE(removed.empty());
}

// Values about the size of a line, where a block is padded or not, and
// far longer: each is read back whole, replaced and removed, and every
// block goes back to the pool as it was reserved (TearDown checks).
TEST_F(LargeStoreTest, ValuesOfAnyLengthAreKeptWhole) {
  for (size_t length : {size_t{0}, size_t{20}, size_t{31}, size_t{32}, size_t{33}, size_t{64},
                        size_t{300}, size_t{1} << 20}) {
    SCOPED_TRACE(length);
    std::string value(length, 'v');
    std::string name = "V" + std::to_string(length);
    ASSERT_EQ(Store(name.c_str(), value.c_str()), 1);
    ASSERT_EQ(Store(("W" + std::to_string(length)).c_str(), value.c_str()), 1);
    EXPECT_EQ(std::string(Value(name)), value);
    ASSERT_EQ(Store(name.c_str(), (value + "!").c_str()), 1);
    EXPECT_EQ(std::string(Value(name)), value + "!");
    EXPECT_EQ(std::string(Value("W" + std::to_string(length))), value);
    EXPECT_EQ(RemoveVariable(&store, name.c_str()), 1);
  }
}

// What a lookup and its caller read of a variable (its record from `name`
// on and both texts) starts a 64-byte line whenever it is no longer than
// a line, whatever the lengths of name and value, and so ends on it.
TEST_F(LargeStoreTest, WhatALookupReadsSitsOnOneLine) {
  int checked = 0;
  for (int i = 0; i < 400; ++i) {
    std::string name = "H" + std::to_string(i);
    std::string value(static_cast<size_t>(i % 48), 'h');
    ASSERT_EQ(Store(name.c_str(), value.c_str()), 1);
    const Variable* v = LookUpVariable(&store, name.c_str());
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(std::string(v->value), value);
    auto first = reinterpret_cast<uintptr_t>(&v->name);
    auto last = reinterpret_cast<uintptr_t>(v->value + value.size());
    if (last - first >= 64) continue;
    EXPECT_EQ(first % 64, 0u) << name;
    ++checked;
  }
  EXPECT_GT(checked, 250);
}

struct VisitCount {
  std::map<std::string, int> seen;
};

void CountVisit(const Variable* variable, void* userData) {
  ++static_cast<VisitCount*>(userData)->seen[variable->name];
}

// A name removed from a large store and defined again is found anew, heads
// its chain, and is visited once among all the others.
TEST_F(LargeStoreTest, ANameRemovedAndDefinedAgainIsFoundAnew) {
  EXPECT_EQ(RemoveVariable(&store, "f250"), 1);
  EXPECT_EQ(Value("F250"), nullptr);
  EXPECT_STREQ(Value("F251"), "f");
  ASSERT_EQ(Store("f250", "new"), 1);
  EXPECT_STREQ(Value("F250"), "new");
  bool heads = false;
  for (unsigned b = 0; b < VARSTORE_BUCKETS; ++b) {
    heads = heads || (store.buckets[b] != nullptr && std::string(store.buckets[b]->name) == "f250");
  }
  EXPECT_TRUE(heads);
  VisitCount count;
  VisitVariables(&store, CountVisit, &count);
  EXPECT_EQ(count.seen.size(), 500u);
  EXPECT_EQ(count.seen["f250"], 1);
  EXPECT_EQ(count.seen.count("F250"), 0u);
}

}  // namespace
