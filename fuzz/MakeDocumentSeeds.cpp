// Writes the seed corpora of the document readers' fuzzers: archives of
// each format and the Office and OpenDocument files (fuzz/corpus/
// archive_reader), and their XML parts with entities, CDATA and a small
// DTD (fuzz/corpus/xml_text_reader). Each seed starts with the byte that
// chooses the fuzzer's chunk size.
//
//   makeseeds_documents FUZZ-CORPUS-FOLDER
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "tests/engine/support/TestDocuments.h"
#include "tests/engine/support/ZipBuilder.h"

namespace {

namespace docs = quarl_agent_test;

void save(const std::filesystem::path& folder, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << '\x05' << bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: makeseeds_documents FUZZ-CORPUS-FOLDER\n";
        return 2;
    }
    const std::filesystem::path root = argv[1];
    const std::filesystem::path archives = root / "archive_reader";
    const docs::Files files = {{"a.txt", "card 4111 1111 1111 1111\n"}, {"b/c.csv", "x,y\n1,2\n"}};
    save(archives, "tar",
         docs::archive(docs::ArchiveFormat::kTar, docs::ArchiveFilter::kNone, files));
    save(archives, "tgz",
         docs::archive(docs::ArchiveFormat::kTar, docs::ArchiveFilter::kGzip, files));
    save(archives, "7z",
         docs::archive(docs::ArchiveFormat::kSevenZip, docs::ArchiveFilter::kNone, files));
    save(archives, "bz2",
         docs::archive(docs::ArchiveFormat::kRaw, docs::ArchiveFilter::kBzip2,
                       {{"data", "text 4111 1111 1111 1111"}}));
    save(archives, "xz",
         docs::archive(docs::ArchiveFormat::kRaw, docs::ArchiveFilter::kXz,
                       {{"data", "text 4111 1111 1111 1111"}}));
    docs::ZipBuilder descriptors;
    descriptors.add("s.txt", "stored", {docs::ZipBuilder::Method::kStored, true, false, false, 0});
    descriptors.add("d.txt", "deflated",
                    {docs::ZipBuilder::Method::kDeflate, true, true, false, 0});
    descriptors.add("e.txt", "encrypted",
                    {docs::ZipBuilder::Method::kStored, false, false, true, 0});
    save(archives, "zip-variants", descriptors.finish());
    docs::ZipBuilder nested;
    nested.add("inner.zip", docs::ZipBuilder().add("k.txt", "AKIAIOSFODNN7EXAMPLE").finish());
    save(archives, "zip-in-zip", nested.finish());
    save(archives, "docx", docs::docx({{"Card ", "4111 1111", " 1111 1111"}}, "Al"));
    save(archives, "xlsx", docs::xlsx({{"s:a", "i:b", "n:4111111111111111"}}));
    save(archives, "pptx", docs::pptx("slide", "notes"));
    save(archives, "odt", docs::odt({{"a", "b"}}, "Al"));

    const std::filesystem::path xml = root / "xml_text_reader";
    save(xml, "word",
         "<?xml version=\"1.0\"?><w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>4111 "
         "1111</w:t></w:r><w:r><w:t xml:space=\"preserve\"> 1111 1111</w:t></w:r><w:tab/></w:p>"
         "</w:body></w:document>");
    save(xml, "sheet",
         "<sst><si><t>a &amp; b &#x41;&#66;</t></si></sst><row><c><v>1</v></c><c t=\"inlineStr\">"
         "<is><t>x</t></is></c></row>");
    save(xml, "cdata", "<a><![CDATA[<not a tag> & 4111]]><b/>  <c> </c></a>");
    save(xml, "entities",
         "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"xx\"><!ENTITY f \"&e;&e;&e;\">"
         "<!ENTITY x SYSTEM \"file:///etc/passwd\">]><d>&f;&x;</d>");
    save(xml, "utf16", std::string("\xff\xfe<\0a\0>\0h\0i\0<\0/\0a\0>\0", 20));
    return 0;
}
