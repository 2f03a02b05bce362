// What the development server says about the files it sends: their content
// type, their validators (ETag, Last-Modified and the dates of requests
// that compare against it) and where the live-reload script goes into a
// page. Owns nothing; reads files only through descriptors it is given.
#pragma once

#include <cstddef>
#include <cstdint>

// The type for the name's extension (any case); application/octet-stream
// for one not known. HTML has no charset parameter: the pages' own META
// says which they use.
const char* ContentTypeOf(const char* name);
// A page, which gets the live-reload script: .htm or .html.
bool IsPageName(const char* name);

// "DEVICE-INODE-SIZE-MODIFIED" in hex between quotes, the modification time
// in nanoseconds; a page's also ends with the script's version (none: 0).
constexpr size_t ETAG_SIZE = 96;
void MakeEtag(uint64_t device, uint64_t inode, uint64_t size, int64_t modified,
              uint32_t scriptVersion, char etag[ETAG_SIZE]);
// Whether an If-None-Match value names the ETag: "*", or one in its list
// (a weak "W/" one compares by its tag alone, as the header asks).
bool EtagMatches(const char* ifNoneMatch, const char* etag);

// Dates as HTTP writes them: "Sun, 06 Nov 1994 08:49:37 GMT".
constexpr size_t HTTP_DATE_SIZE = 30;
void FormatHttpDate(int64_t seconds, char date[HTTP_DATE_SIZE]);
// 1 and the seconds since the epoch for a date in that form; 0 for
// anything else (the header is then not looked at, as HTTP asks).
int ParseHttpDate(const char* text, int64_t* seconds);

// The tag that goes into every page sent, and where: just before the last
// "</body>" (any case), else at the end. 1 and the offset, read through the
// descriptor of the file of that size from its end; 0 when reading fails.
constexpr char RELOAD_SCRIPT_TAG[] = "<script src=\"/__wox/livereload.js\"></script>";
constexpr size_t RELOAD_SCRIPT_TAG_LENGTH = sizeof RELOAD_SCRIPT_TAG - 1;
int FindScriptPlace(int fd, uint64_t size, uint64_t* offset);
