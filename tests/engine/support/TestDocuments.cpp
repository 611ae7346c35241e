/*
 * Builds small office documents and archives in memory and returns their bytes as strings, for
 * tests to use as input. The office builders join XML by hand, pass caller text through xmlText
 * and pack the parts with ZipBuilder. Three of them go through zipOf, which puts the caller's
 * extra parts after the standard ones; odt drives ZipBuilder itself because one entry needs its
 * own storage method. archive takes another path and has libarchive write into a buffer. No state
 * is kept between calls.
 */
#include "tests/engine/support/TestDocuments.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

#include "tests/engine/support/ZipBuilder.h"

namespace quarl_agent_test {

namespace {

// XML allows a declaration only at the very start of a document, so each part begins with this.
const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Entries keep the order of the lists, files before more. Names are not compared, so a part in
// more does not replace one of the same name in files.
std::string zipOf(const Files& files, const Files& more = {}) {
    ZipBuilder zip;
    for (const Files* list : {&files, &more}) {
        for (const auto& [name, content] : *list) {
            zip.add(name, content);
        }
    }
    return zip.finish();
}

std::string coreProperties(const std::string& author) {
    return std::string(kXmlDeclaration) +
           "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/"
           "metadata/core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title>Quarterly</dc:title><dc:creator>" +
           xmlText(author) + "</dc:creator></cp:coreProperties>";
}

std::string contentTypes() {
    return std::string(kXmlDeclaration) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/></Types>";
}

}  // namespace

// Escapes text for element content; quotes stay as they are, so the result does not suit attribute
// values. Working character by character keeps inserted ampersands from being escaped again:
// "a<b&c" becomes "a&lt;b&amp;c". Other bytes pass unchanged, so callers supply UTF-8 to match the
// declaration.
std::string xmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Each string becomes a run of its own, so {"4111 ", "1111"} gives one paragraph whose text is
// split over two w:t elements with markup between them.
std::string docx(const std::vector<Runs>& paragraphs, const std::string& author,
                 const Files& parts) {
    std::string body;
    for (const Runs& p : paragraphs) {
        body += "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>";
        for (const std::string& run : p) {
            // xml:space="preserve" makes spaces at the edges of a run count as text.
            body += "<w:r><w:rPr><w:b/></w:rPr><w:t xml:space=\"preserve\">" + xmlText(run) +
                    "</w:t></w:r>";
        }
        body += "</w:p>";
    }
    const std::string document =
        std::string(kXmlDeclaration) +
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "\n  <w:body>\n    " +
        body + "\n  </w:body>\n</w:document>";
    return zipOf({{"[Content_Types].xml", contentTypes()},
                  {"word/document.xml", document},
                  {"docProps/core.xml", coreProperties(author)}},
                 parts);
}

// The first two characters of a cell choose its form: "s:" a shared string, "i:" an inline string,
// anything else a plain value, so "n:42" is written as 42. A cell shorter than two characters
// makes substr throw std::out_of_range.
std::string xlsx(const std::vector<std::vector<std::string>>& rows, const Files& parts) {
    std::string shared;
    std::string sheet;
    int strings = 0;
    for (size_t r = 0; r < rows.size(); ++r) {
        sheet += "<row r=\"" + std::to_string(r + 1) + "\">";
        for (const std::string& cell : rows[r]) {
            const std::string value = xmlText(cell.substr(2));
            if (cell.compare(0, 2, "s:") == 0) {
                shared += "<si><t>" + value + "</t></si>";
                // The index counts the <si> entries appended so far, so both lines must stay in
                // step. Repeated text is not merged: two "s:Card" cells get entries 0 and 1.
                sheet += "<c t=\"s\"><v>" + std::to_string(strings++) + "</v></c>";
            } else if (cell.compare(0, 2, "i:") == 0) {
                sheet += "<c t=\"inlineStr\"><is><t>" + value + "</t></is></c>";
            } else {
                sheet += "<c><v>" + value + "</v></c>";
            }
        }
        sheet += "</row>";
    }
    const std::string ns = "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"";
    return zipOf(
        {{"[Content_Types].xml", contentTypes()},
         {"xl/sharedStrings.xml",
          std::string(kXmlDeclaration) + "<sst " + ns + ">" + shared + "</sst>"},
         {"xl/worksheets/sheet1.xml", std::string(kXmlDeclaration) + "<worksheet " + ns +
                                          "><sheetData>" + sheet + "</sheetData></worksheet>"}},
        parts);
}

std::string pptx(const std::string& slideText, const std::string& notesText, const Files& parts) {
    // Slide and notes share this markup, so the two parts differ only in path and text.
    const auto shape = [](const std::string& text) {
        return std::string(kXmlDeclaration) +
               "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
               "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">"
               "<p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>" +
               xmlText(text) + "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
    };
    return zipOf({{"[Content_Types].xml", contentTypes()},
                  {"ppt/slides/slide1.xml", shape(slideText)},
                  {"ppt/notesSlides/notesSlide1.xml", shape(notesText)}},
                 parts);
}

std::string odt(const std::vector<Runs>& paragraphs, const std::string& author) {
    std::string body;
    for (const Runs& p : paragraphs) {
        body += "<text:p>";
        for (const std::string& run : p) {
            body += "<text:span>" + xmlText(run) + "</text:span>";
        }
        body += "</text:p>";
    }
    const std::string ns =
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";
    ZipBuilder zip;
    // OpenDocument's first entry is its stored media type.
    ZipBuilder::Entry stored;
    // Uncompressed, the type stands in the file as plain bytes, and a reader can recognise the
    // format without inflating anything.
    stored.method = ZipBuilder::Method::kStored;
    zip.add("mimetype", "application/vnd.oasis.opendocument.text", stored);
    zip.add("content.xml", std::string(kXmlDeclaration) + "<office:document-content " + ns +
                               "><office:body><office:text>" + body +
                               "</office:text></office:body></office:document-content>");
    zip.add("meta.xml", std::string(kXmlDeclaration) + "<office:document-meta " + ns +
                            " xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\">"
                            "<office:meta><meta:initial-creator>" +
                            xmlText(author) +
                            "</meta:initial-creator></office:meta></office:document-meta>");
    return zip.finish();
}

// The raw format stores bare data without a name and libarchive accepts one entry for it, so pass
// a single file; with a filter this gives a plain compressed file.
std::string archive(ArchiveFormat format, ArchiveFilter filter, const Files& files) {
    struct Free {
        void operator()(struct archive* a) const { archive_write_free(a); }
    };
    std::unique_ptr<struct archive, Free> a(archive_write_new());
    const int f = format == ArchiveFormat::kTar ? archive_write_set_format_pax_restricted(a.get())
                  : format == ArchiveFormat::kSevenZip ? archive_write_set_format_7zip(a.get())
                                                       : archive_write_set_format_raw(a.get());
    const int c = filter == ArchiveFilter::kGzip    ? archive_write_add_filter_gzip(a.get())
                  : filter == ArchiveFilter::kBzip2 ? archive_write_add_filter_bzip2(a.get())
                  : filter == ArchiveFilter::kXz    ? archive_write_add_filter_xz(a.get())
                                                    : archive_write_add_filter_none(a.get());
    // ARCHIVE_WARN counts as failure too.
    if (f != ARCHIVE_OK || c != ARCHIVE_OK) {
        throw std::runtime_error(std::string("libarchive writer: ") +
                                 archive_error_string(a.get()));
    }
    archive_write_set_bytes_in_last_block(a.get(), 1);
    std::string out;
    size_t used = 0;
    // Sized before opening, since libarchive writes straight into this memory and cannot grow it;
    // out must not be resized again until the archive is closed.
    out.resize(1 << 20);
    for (const auto& file : files) {
        out.resize(std::max(out.size(), used + file.second.size() * 2 + 65536));
    }
    if (archive_write_open_memory(a.get(), out.data(), out.size(), &used) != ARCHIVE_OK) {
        throw std::runtime_error("libarchive writer: cannot open");
    }
    for (const auto& [name, content] : files) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, name.c_str());
        // Needed before the header is written, because tar records the size ahead of the data.
        archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
        archive_entry_set_filetype(e, AE_IFREG);
        archive_entry_set_perm(e, 0644);
        archive_write_header(a.get(), e);
        archive_write_data(a.get(), content.data(), content.size());
        archive_entry_free(e);
    }
    // Closing writes out what the format and filter still hold, so used is final only after this.
    if (archive_write_close(a.get()) != ARCHIVE_OK) {
        throw std::runtime_error(std::string("libarchive writer: ") +
                                 archive_error_string(a.get()));
    }
    out.resize(used);
    return out;
}

}  // namespace quarl_agent_test
