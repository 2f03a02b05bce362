// The FILE tag. Inserted information replaces the tag and is held within
// its 128-character block whatever the format or precision asks for.
#include "tags/filetag.h"

#include <cctype>
#include <cstdio>
#include <ctime>

#include "markup/html.h"
#include "markup/inputs.h"
#include "markup/sitenames.h"
#include "markup/textfile.h"
#include "platform/host.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/execute.h"
#include "tags/include.h"
#include "vars/varstore.h"

// Used when TIME or DATE is given without a value, by both the NAME form and the single-attribute
// form. In the C locale a file changed at 15:07:09 shows as "03:07:09 PM".
constexpr const char* DEFAULT_TIME_FORMAT = "%I:%M:%S %p";
constexpr const char* DEFAULT_DATE_FORMAT = "%a %b %d, %Y";

// More digits than this cannot be shown in the inserted text anyway.
constexpr long MAX_PRECISION = FILE_INFORMATION_SIZE;
// Larger than the inserted text on purpose: strftime gives nothing usable when its buffer is too
// small, so a long result is formatted here in full and cut afterwards.
constexpr size_t TIME_FORMAT_SIZE = 1024;

struct SizeUnit {
  const char* word;
  double divisor;
};

// Divisors for a size counted in bytes. BYTE has no row because FormatSize writes it as a whole
// number, without going through floating point.
static constexpr SizeUnit SIZE_UNITS[] = {
    {"KBYTE", 1024.0},
    {"MBYTE", 1048576.0},
    {"GBYTE", 1073741824.0},
};

// A decimal number as written: leading white space and a sign allowed,
// reading stops at the first other character; held within the bounds.
static long ReadPrecision(const char* text) {
  while (std::isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    // Once the value has passed the bound, further digits are read but not added, so it cannot
    // overflow however long the number is: "99999" stops growing at 999 and is then cut to
    // MAX_PRECISION.
    if (value <= MAX_PRECISION) value = value * 10 + (*text - '0');
  }
  if (value > MAX_PRECISION) value = MAX_PRECISION;
  // A negative result does reach the "%.*f" in FormatSize, where printf takes a negative precision
  // as none given and shows six decimals.
  return negative ? -value : value;
}

// Formats a modification time in local time into the inserted text; a
// longer result is cut to what the text holds.
static void FormatTime(char* text, int64_t modified, const char* format) {
  char formatted[TIME_FORMAT_SIZE];
  struct tm local;
  formatted[0] = '\0';
  // strftime is reached only when the local time was filled in. Its 0 means that the result was
  // empty or did not fit, and the buffer's content is then unspecified, so the text is made empty
  // again.
  if (!HostLocalTime(modified, &local) ||
      std::strftime(formatted, sizeof formatted, format, &local) == 0) {
    formatted[0] = '\0';
  }
  StringCopy(text, formatted, FILE_INFORMATION_SIZE);
}

// Gives the caller's slot a block of FILE_INFORMATION_SIZE holding an empty string, and returns
// the same pointer for writing. On failure the error is already reported and the slot is null, so
// callers only return MARKUP_ERROR.
static char* AllocReplacement(Task* task, char** slot) {
  *slot = static_cast<char*>(AllocMemory(FILE_INFORMATION_SIZE, "wox"));
  if (*slot == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to allocate memory for expansion");
  } else {
    (*slot)[0] = '\0';
  }
  return *slot;
}

// For failures after AllocReplacement: the slot is cleared along with the free, so that whoever
// holds it is not left with a pointer to freed memory. Returns MARKUP_ERROR so that callers can
// return the call itself.
static MarkupResult DropReplacement(char** slot) {
  FreeMemory(*slot, "wox");
  *slot = nullptr;
  return MARKUP_ERROR;
}

static int FormatSize(Task* task, const Markup* markup, uint64_t size, long precision, char* text) {
  const char* unit = MarkupAttributeValue(markup, "SIZE");
  // SIZE without a value counts as BYTE; the precision plays no part here.
  if (unit == nullptr || NamesEqual(unit, "BYTE")) {
    std::snprintf(text, FILE_INFORMATION_SIZE, "%llu", static_cast<unsigned long long>(size));
    return 1;
  }
  for (const SizeUnit& known : SIZE_UNITS) {
    if (NamesEqual(unit, known.word)) {
      // With 1536 bytes and KBYTE, precision 1 gives "1.5" and the default 0 gives "2". snprintf
      // cuts whatever a high precision would write past the block.
      std::snprintf(text, FILE_INFORMATION_SIZE, "%.*f", static_cast<int>(precision),
                    static_cast<double>(size) / known.divisor);
      return 1;
    }
  }
  PrintMessage(task, MSG_ERROR, task->infile, "unknown SIZE specifier");
  return 0;
}

// In a site run, the name beside the file that names it when a file is
// there; else none, or -1 when memory ran out (reported).
static int FindBesideNamingFile(Task* task, const char* name, char** beside) {
  if (NameBesideNamingFile(task->run, task->infile, name, beside) < 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to allocate memory for expansion");
    return -1;
  }
  // A name that was built but has no file behind it is freed here, so a non-null result always
  // names a file that was found, and the caller has to free it.
  if (*beside != nullptr && !FileExists(*beside)) {
    FreeMemory(*beside, "wox");
    *beside = nullptr;
  }
  return 1;
}

static MarkupResult ShowFileInformation(Task* task, Markup* markup, const char* filename,
                                        char** text) {
  // The name checked is the very one whose status is read below, since HandleFileInformation has
  // already chosen between the two candidates. A refused name drops the tag without making it an
  // error.
  if (!AdmitPageName(task, filename)) return DISCARD_MARKUP;
  HostFileStatus status;
  if (!HostFileStatusOf(filename, &status)) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to retrieve file information on \"%s\"",
                 filename);
    return MARKUP_ERROR;
  }
  // Stays 0, meaning whole units, when PRECISION is missing or has no value; the latter only draws
  // a warning and the tag is still carried out.
  long precision = 0;
  if (IsAttributeInMarkup(markup, "PRECISION")) {
    const char* value = MarkupAttributeValue(markup, "PRECISION");
    if (value != nullptr)
      precision = ReadPrecision(value);
    else
      PrintMessage(task, MSG_WARNING, task->infile, "precision attribute needs a value");
  }
  char* replacement = AllocReplacement(task, text);
  if (replacement == nullptr) return MARKUP_ERROR;
  // The first of SIZE, TIME and DATE found in this order decides; the others are ignored if the
  // tag has several.
  if (IsAttributeInMarkup(markup, "SIZE")) {
    if (!FormatSize(task, markup, status.size, precision, replacement))
      return DropReplacement(text);
  } else if (IsAttributeInMarkup(markup, "TIME")) {
    const char* format = MarkupAttributeValue(markup, "TIME");
    FormatTime(replacement, status.modified, format != nullptr ? format : DEFAULT_TIME_FORMAT);
  } else if (IsAttributeInMarkup(markup, "DATE")) {
    const char* format = MarkupAttributeValue(markup, "DATE");
    FormatTime(replacement, status.modified, format != nullptr ? format : DEFAULT_DATE_FORMAT);
  } else {
    PrintMessage(task, MSG_ERROR, task->infile, "bad file information specifier");
    return DropReplacement(text);
  }
  return MARKUP_REPLACED;
}

MarkupResult HandleFileInformation(Task* task, Markup* markup, const char* filename, char** text) {
  char* beside = nullptr;
  if (FindBesideNamingFile(task, filename, &beside) < 0) return MARKUP_ERROR;
  MarkupResult result =
      ShowFileInformation(task, markup, beside != nullptr ? beside : filename, text);
  // Freed only now because ShowFileInformation may have been reading the name from this block.
  FreeMemory(beside, "wox");
  return result;
}

// The template's name is kept as it will be opened: in a site run, the
// name beside the naming file when the template is there.
MarkupResult HandleFileTemplate(Task* task, Markup* markup) {
  const char* name = MarkupAttributeValue(markup, "TEMPLATE");
  if (name == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "a template file must be specified");
    return MARKUP_ERROR;
  }
  char* beside = nullptr;
  if (FindBesideNamingFile(task, name, &beside) < 0) return MARKUP_ERROR;
  // Only the name is stored at this point; the template itself is not opened while the tag is
  // handled.
  int stored = StoreVariable(task->varStore, TEMPLATE_VARIABLE, beside != nullptr ? beside : name,
                             VAR_TYPE_INTERNAL, 0, nullptr, nullptr);
  // Released before the result is looked at, so that the failing path frees it too.
  FreeMemory(beside, "wox");
  if (!stored) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "unable to store template filename for post-processing (out of memory?)");
    return MARKUP_ERROR;
  }
  return DISCARD_MARKUP;
}

// The single-attribute forms: TIME, DATE of the source file, NAME of the
// output file.
static MarkupResult HandleSourceInformation(Task* task, const MarkupAttribute* attribute,
                                            char** text) {
  char* replacement = AllocReplacement(task, text);
  if (replacement == nullptr) return MARKUP_ERROR;
  HostFileStatus status;
  if (!HostFileStatusOf(task->sourceFilename, &status)) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to get information for file \"%s\"\n",
                 task->infile->filename != nullptr ? task->infile->filename : "");
    return MARKUP_ERROR;
  }
  if (NamesEqual(attribute->name, "TIME")) {
    FormatTime(replacement, status.modified,
               attribute->value != nullptr ? attribute->value : DEFAULT_TIME_FORMAT);
    PrintMessage(task, MSG_INFO, task->outfile, "adding local time");
  } else if (NamesEqual(attribute->name, "DATE")) {
    FormatTime(replacement, status.modified,
               attribute->value != nullptr ? attribute->value : DEFAULT_DATE_FORMAT);
    // Only a NAME without a value gets here; HandleFileTag sends one with a value to
    // HandleFileInformation.
    PrintMessage(task, MSG_INFO, task->outfile, "adding local date");
  } else if (NamesEqual(attribute->name, "NAME")) {
    StringCopy(replacement, task->outfile->name != nullptr ? task->outfile->name : "",
               FILE_INFORMATION_SIZE);
    PrintMessage(task, MSG_INFO, task->outfile, "adding output filename");
  } else {
    PrintMessage(task, MSG_ERROR, task->infile, "invalid FILE tag attribute \"%s\"",
                 attribute->name);
    return DropReplacement(text);
  }
  return MARKUP_REPLACED;
}

// The forms are tried in a fixed order, and the first that matches takes the whole tag. NAME
// counts only when it has a value, and it wins over EXECUTE, TEMPLATE and INCLUDE. These come
// before the attribute count is checked because they may stand with further attributes, such as
// SIZE and PRECISION beside NAME.
MarkupResult HandleFileTag(Task* task, Markup* markup, char** text) {
  const char* name = MarkupAttributeValue(markup, "NAME");
  if (name != nullptr) return HandleFileInformation(task, markup, name, text);
  if (IsAttributeInMarkup(markup, "EXECUTE")) return HandleFileExecute(task, markup);
  if (IsAttributeInMarkup(markup, "TEMPLATE")) return HandleFileTemplate(task, markup);
  if (IsAttributeInMarkup(markup, "INCLUDE")) return HandleFileInclude(task, markup);
  // From here on the tag must have exactly one attribute, which also makes reading attributes[0]
  // valid.
  if (markup->attributeCount != 1) {
    PrintMessage(task, MSG_ERROR, task->infile, "improper FILE syntax");
    return MARKUP_ERROR;
  }
  const MarkupAttribute* attribute = &markup->attributes[0];
  if (NamesEqual(attribute->name, "SEARCH")) {
    // The path is set on the run, not on this task, and nothing is inserted for the tag.
    SetIncludeSearchPath(task->run, attribute->value != nullptr ? attribute->value : "");
    return DISCARD_MARKUP;
  }
  return HandleSourceInformation(task, attribute, text);
}
