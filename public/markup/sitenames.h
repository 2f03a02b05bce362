// Where a site's pages find the files they name: a relative name beside the
// file that names it first, an image's URL as the browser would fetch it.
// Owns nothing; the names it makes are the caller's (tracked memory).
#pragma once

struct RunContext;
struct TextFile;

// Whether the run builds a site (RunContext::siteRoot is set).
bool IsSiteRun(const RunContext* run);

// The name to try first for a relative name read from the file: the name
// beside the file the text was written in (for a replayed body, the file
// its declaration stands in). 1 with *candidate (the caller frees it), 0
// when there is none to try (not a site run, an absolute name, a file in
// the current directory or whose directory is not known), -1 when memory
// ran out.
int NameBesideNamingFile(const RunContext* run, const TextFile* file, const char* name,
                         char** candidate);

// The same beside the naming file of that name, as it opens from the
// current directory (a scan that reads files by name, outside a pass).
int NameBesideFile(const RunContext* run, const char* naming, const char* name, char** candidate);

// The file an image's URL names in a site run: a URL with a scheme or a
// network-path reference ("//host/...") as it is, else the path without
// its query and fragment, its percent-escapes decoded, a path from the
// site's root ("/images/x.png") under RunContext::siteRoot and a relative
// one in the directory of the page (its source's name from the current
// directory); in any other run, a copy of the URL. 1 with *filename (the
// caller frees it), -1 when memory ran out.
int SiteImageFile(const RunContext* run, const char* pageName, const char* url, char** filename);
