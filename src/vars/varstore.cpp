// Variable stores. Each store hashes names into 53 buckets and remembers
// its last match; lookups go on outwards through the parents, while storing
// and removing touch only the store they are given.
#include "vars/varstore.h"

#include <cstring>

#include "support/strings.h"
#include "support/suballoc.h"

// Sum of the case-folded bytes, each shifted left by its position mod 4,
// wrapping at 16 bits.
static unsigned HashVariableName(const char* name) {
  if (name == nullptr) return 0;
  uint16_t sum = 0;
  for (unsigned i = 0; name[i] != '\0'; i++) {
    unsigned c = static_cast<unsigned char>(name[i]);
    if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
    sum = static_cast<uint16_t>(sum + (c << (i % 4)));
  }
  return sum % VARSTORE_BUCKETS;
}

// This store only. A long name is compared whole through `fullName`.
static Variable* FindOwnVariable(VarStore* store, const char* name) {
  Variable* last = store->lastMatch;
  if (last != nullptr && NamesEqual(last->fullName, name)) return last;
  if (store->buckets == nullptr) return nullptr;
  for (Variable* v = store->buckets[HashVariableName(name)]; v != nullptr; v = v->next) {
    if (NamesEqual(v->fullName, name)) {
      store->lastMatch = v;
      return v;
    }
  }
  return nullptr;
}

static Variable* FindVariable(VarStore* store, const char* name) {
  if (name == nullptr) return nullptr;
  for (VarStore* s = store; s != nullptr; s = s->parent) {
    Variable* v = FindOwnVariable(s, name);
    if (v != nullptr) return v;
  }
  return nullptr;
}

// The destructor sees the variable's own texts, so it runs before the block
// goes back to the pool. `lastMatch` lets go first: a lookup made from the
// destructor must not find the variable that is leaving.
static void DestroyVariable(VarStore* store, Variable* variable) {
  if (store->lastMatch == variable) store->lastMatch = nullptr;
  if (variable->destructor != nullptr) {
    variable->destructor(variable->fullName, variable->value, variable->type, variable->flag,
                         variable->param);
  }
  FreeMemory(variable, "varstore");
}

static void ClearVariableStore(VarStore* store) {
  if (store->buckets == nullptr) return;
  for (unsigned b = 0; b < VARSTORE_BUCKETS; b++) {
    Variable* v = store->buckets[b];
    while (v != nullptr) {
      Variable* next = v->next;
      DestroyVariable(store, v);
      v = next;
    }
    store->buckets[b] = nullptr;
  }
}

static VarStore* GetInnermostStore(VarStore* member) {
  while (member->child != nullptr) member = member->child;
  return member;
}

int InitializeVariableStore(VarStore* store) {
  store->parent = nullptr;
  store->child = nullptr;
  store->lastMatch = nullptr;
  store->buckets = static_cast<Variable**>(
      AllocMemory(VARSTORE_BUCKETS * sizeof(Variable*), "varstore"));
  if (store->buckets == nullptr) return 0;
  for (unsigned b = 0; b < VARSTORE_BUCKETS; b++) store->buckets[b] = nullptr;
  return 1;
}

// Outer stores first: the given store, then each child in turn.
void DestroyVariableStore(VarStore* store) {
  while (store != nullptr) {
    VarStore* child = store->child;
    if (store->parent != nullptr) {
      store->parent->child = nullptr;
      store->parent = nullptr;
    }
    ClearVariableStore(store);
    FreeMemory(store->buckets, "varstore");
    store->buckets = nullptr;
    store = child;
  }
}

int StoreVariable(VarStore* store, const char* name, const char* value, int16_t type,
                  uint16_t flag, void* param, VariableDestructor destructor) {
  if (name == nullptr || store->buckets == nullptr) return 0;
  RemoveVariable(store, name);

  // A name longer than the field is kept whole behind the record, so that
  // it is found, replaced and removed by the same name.
  size_t length = strlen(name);
  size_t extra = length >= VARIABLE_NAME_SIZE ? length + 1 : 0;
  Variable* v = static_cast<Variable*>(AllocMemory(sizeof(Variable) + extra, "varstore"));
  if (v == nullptr) return 0;
  StringCopy(v->name, name, VARIABLE_NAME_SIZE);
  if (extra != 0) {
    v->fullName = reinterpret_cast<char*>(v + 1);
    memcpy(v->fullName, name, length + 1);
  } else {
    v->fullName = v->name;
  }
  StringCopy(v->value, value != nullptr ? value : "", VARIABLE_VALUE_SIZE);
  v->type = type;
  v->flag = flag;
  v->param = param;
  v->destructor = destructor;

  unsigned bucket = HashVariableName(name);
  v->next = store->buckets[bucket];
  store->buckets[bucket] = v;
  store->lastMatch = v;
  return 1;
}

int RemoveVariable(VarStore* store, const char* name) {
  if (name == nullptr || store->buckets == nullptr) return 0;
  Variable** link = &store->buckets[HashVariableName(name)];
  for (Variable* v = *link; v != nullptr; link = &v->next, v = v->next) {
    if (NamesEqual(v->fullName, name)) {
      *link = v->next;
      DestroyVariable(store, v);
      return 1;
    }
  }
  return 0;
}

int VariableExists(VarStore* store, const char* name) {
  return FindVariable(store, name) != nullptr ? 1 : 0;
}

const char* GetVariableValue(VarStore* store, const char* name) {
  Variable* v = FindVariable(store, name);
  return v != nullptr ? v->value : nullptr;
}

int GetVariableType(VarStore* store, const char* name) {
  Variable* v = FindVariable(store, name);
  return v != nullptr ? v->type : -1;
}

int GetVariableFlag(VarStore* store, const char* name) {
  Variable* v = FindVariable(store, name);
  return v != nullptr ? v->flag : -1;
}

void* GetVariableParam(VarStore* store, const char* name) {
  Variable* v = FindVariable(store, name);
  return v != nullptr ? v->param : nullptr;
}

void PushVariableStoreContext(VarStore* member, VarStore* context) {
  VarStore* innermost = GetInnermostStore(member);
  innermost->child = context;
  context->parent = innermost;
  context->child = nullptr;
}

// A chain of one store has nothing to unlink; the store comes back as it is.
VarStore* PopVariableStoreContext(VarStore* member) {
  VarStore* innermost = GetInnermostStore(member);
  if (innermost->parent != nullptr) {
    innermost->parent->child = nullptr;
    innermost->parent = nullptr;
  }
  return innermost;
}

VarStore* FindVariableStore(VarStore* store, const char* name) {
  if (name == nullptr) return nullptr;
  for (VarStore* s = store; s != nullptr; s = s->parent) {
    if (FindOwnVariable(s, name) != nullptr) return s;
  }
  return nullptr;
}
