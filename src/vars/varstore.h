// Variable stores: named text values in hashed tables that chain into
// scopes (global, per file, local contexts). Macros, blocks, metatags,
// parameters, ALT texts, options and the pending template all live here.
#pragma once

#include <cstddef>
#include <cstdint>

enum VariableType : int16_t {
  VAR_TYPE_OPTION = 0,
  VAR_TYPE_SET_MACRO = 1,
  VAR_TYPE_BLOCK_MACRO = 2,
  VAR_TYPE_INTERNAL = 3,
  VAR_TYPE_ALTTEXT = 4,
  VAR_TYPE_DEF_MACRO = 5,
};

constexpr unsigned VARSTORE_BUCKETS = 53;

using VariableDestructor = void (*)(const char* name, const char* value, int16_t type,
                                    uint16_t flag, void* param);

// One block per variable: the record, then its name and its value, each
// whole and zero-terminated. What a lookup and its caller read (name,
// value, type, flag and the two texts) comes last and in one run, and the
// record sits behind a pad that puts that run on one cache line when it
// fits in one, so that a lookup in a large store misses the cache once.
struct Variable {
  Variable* next;  // the bucket's chain, most recently stored first
  Variable* prev;  // back along the chain, so a variable leaves it at once
  void* param;
  VariableDestructor destructor;
  char* name;   // behind the record
  char* value;  // behind the name
  int16_t type;
  uint16_t flag;
  uint16_t pad;  // bytes of the block before the record
};

struct VarStore {
  VarStore* parent;
  VarStore* child;
  Variable* lastMatch;
  Variable** buckets;
};

int InitializeVariableStore(VarStore* store);
void DestroyVariableStore(VarStore* store);
int StoreVariable(VarStore* store, const char* name, const char* value, int16_t type, uint16_t flag,
                  void* param, VariableDestructor destructor);
int RemoveVariable(VarStore* store, const char* name);
int VariableExists(VarStore* store, const char* name);
// The visible variable of that name (innermost scope first), or none: one
// look-up for all it holds.
const Variable* LookUpVariable(VarStore* store, const char* name);
const char* GetVariableValue(VarStore* store, const char* name);
int GetVariableType(VarStore* store, const char* name);
void* GetVariableParam(VarStore* store, const char* name);
// Visits the variables the store itself holds (not its parents' or
// children's), chain by chain; the visitor must not change the store.
using VariableVisitor = void (*)(const Variable* variable, void* userData);
void VisitVariables(const VarStore* store, VariableVisitor visit, void* userData);
void PushVariableStoreContext(VarStore* member, VarStore* context);
VarStore* PopVariableStoreContext(VarStore* member);
