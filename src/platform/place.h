// Where an output is put: the directory it goes into, opened once by its
// resolved name without following any symlink, and its own name there.
// Every later step (create, sync, rename, delete) is made relative to that
// descriptor, so a symlink swapped in meanwhile cannot move the write.
#pragma once

#include <cstddef>

constexpr size_t PLACE_PATH_SIZE = 4096;
constexpr size_t PLACE_NAME_SIZE = 256;

struct OutputPlace {
  int directory;                        // -1 when not open
  char directoryPath[PLACE_PATH_SIZE];  // resolved: no symlink, "." or ".." in it
  char name[PLACE_NAME_SIZE];           // the output's own name in the directory
  unsigned made;                        // directories made on the way to it
};

// Opens the place of the file of that name (host form), its last part taken
// as it is: a symlink there is not followed. Directories on the way that
// are not there yet are made (as mkdir -p, with the umask), each inside
// the one before it, opened without following a symlink. With bounds (a
// resolved directory), a place outside them is refused with errno EXDEV,
// before anything is made. Without makeDirectories a place whose
// directories are missing fails with errno EAGAIN instead (a page built
// ahead of its turn leaves the making, and telling of it, to its turn).
// 1, or 0 with errno set.
int OpenOutputPlace(const char* hostPath, const char* bounds, OutputPlace* place,
                    bool makeDirectories = true);
void CloseOutputPlace(OutputPlace* place);

// Resolves a directory name of which only a leading part may exist: that
// part by realpath, the rest appended as text. Parts not there yet must be
// plain names ("." is dropped; ".." is refused with ENOENT, as it would
// leave a directory that does not exist). The parts still to make start
// at resolved[*existing] (none when it is the end). 1, or 0 with errno set.
int ResolvePlannedDirectory(const char* directory, char* resolved, size_t size, size_t* existing);

// Opens a resolved directory name for placing, refusing (ELOOP) any symlink
// on the way: the directory opened is the one that name reaches. -1 with
// errno set on failure.
int OpenPlaceDirectory(const char* directoryPath);

// The temporary name beside an output: ".NAME.wox-XXXXXX", hidden and
// never taken for a page, its six X still to fill.
void BuildPlaceTempName(const char* name, char* tempName);
// Six random letters and digits at unique; 0 when no randomness is had.
int FillUniquePart(char* unique);
// The six letters and digits that six random bytes spell, at unique.
void SpellUniquePart(const unsigned char* random, char* unique);

// Gives an unnamed file (made with O_TMPFILE, open as file) the name in
// the directory. A name that may be taken (replacing) is replaced at once
// by a rename from a fresh temporary name, which is the only name left
// behind if the process dies between the two. 1, or 0 with errno set.
int PlaceUnnamedFile(int directory, int file, const char* name, bool replacing);

// Whether a resolved name is the root or lies below it, by whole parts:
// "/a/b2" is not below "/a/b".
bool IsWithinDirectory(const char* resolved, const char* root);
