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

constexpr size_t VARIABLE_NAME_SIZE = 256;
constexpr size_t VARIABLE_VALUE_SIZE = 512;
constexpr unsigned VARSTORE_BUCKETS = 53;

using VariableDestructor = void (*)(const char* name, const char* value, int16_t type,
                                    uint16_t flag, void* param);

struct Variable {
  Variable* next;
  char* fullName;  // the name whole: `name`, or a longer copy behind the record
  char name[VARIABLE_NAME_SIZE];
  char value[VARIABLE_VALUE_SIZE];
  int16_t type;
  uint16_t flag;
  void* param;
  VariableDestructor destructor;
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
const char* GetVariableValue(VarStore* store, const char* name);
int GetVariableType(VarStore* store, const char* name);
int GetVariableFlag(VarStore* store, const char* name);
void* GetVariableParam(VarStore* store, const char* name);
void PushVariableStoreContext(VarStore* member, VarStore* context);
VarStore* PopVariableStoreContext(VarStore* member);

// The store of this chain that holds the name (this store or a parent), or
// none: for removing a name where it really lives.
VarStore* FindVariableStore(VarStore* store, const char* name);
