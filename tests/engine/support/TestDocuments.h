#pragma once

#include <string>
#include <utility>
#include <vector>

// Documents for the readers' tests, written in code: Office Open XML and
// OpenDocument files as zips of their XML parts (ZipBuilder), and tar, 7z
// and compressed streams through libarchive's writer. Only the parts a
// reader needs are written.
namespace quarl_agent_test {

using Files = std::vector<std::pair<std::string, std::string>>;  // name, content
using Runs = std::vector<std::string>;                           // one paragraph's runs

// XML text with &, < and > escaped.
std::string xmlText(const std::string& text);

// A .docx: each paragraph as its runs (<w:r><w:t>), and the author in
// docProps/core.xml. `parts` are added as they are (styles, a theme).
std::string docx(const std::vector<Runs>& paragraphs, const std::string& author = "",
                 const Files& parts = {});
// A .xlsx of one sheet: rows of cells, each "s:TEXT" (a shared string),
// "i:TEXT" (an inline string) or "n:VALUE" (a number); and `parts`.
std::string xlsx(const std::vector<std::vector<std::string>>& rows, const Files& parts = {});
// A .pptx of one slide with its notes; and `parts`.
std::string pptx(const std::string& slideText, const std::string& notesText,
                 const Files& parts = {});
// An .odt: paragraphs as spans, and the author in meta.xml.
std::string odt(const std::vector<Runs>& paragraphs, const std::string& author = "");

enum class ArchiveFormat { kTar, kSevenZip, kRaw };
enum class ArchiveFilter { kNone, kGzip, kBzip2, kXz };
// An archive of `files` (kRaw: the one file's content alone), through the
// filter.
std::string archive(ArchiveFormat format, ArchiveFilter filter, const Files& files);

}  // namespace quarl_agent_test
