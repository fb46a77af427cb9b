// The generated documents in the tree are what the generator writes from the keyword table
// today, the README begins with the two commands, and the guide shows the bundled example as it
// is.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "scene/keyword_table.h"
#include "support/temp_dir.h"

namespace zantir {
namespace {

const std::string kSource = ZANTIR_SOURCE_DIR;

std::string text(const std::string& path) {
    const std::vector<unsigned char> bytes = readBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs make_docs with the two arguments; true when it succeeded.
bool makeDocs(const std::string& mode, const std::string& file) {
    // The single quotes keep a path with spaces together as one argument for the shell that
    // std::system starts. The mode goes in unquoted, so it has to be one plain word.
    const std::string command = "'" ZANTIR_MAKE_DOCS "' " + mode + " '" + file + "'";
    return std::system(command.c_str()) == 0;
}

TEST(Documentation, TheManualPageIsCurrent) {
    TempDir dir;
    const std::string fresh = dir.path("zantir.1");
    ASSERT_TRUE(makeDocs("man", fresh));
    const std::string page = text(fresh);
    EXPECT_EQ(text(kSource + "/docs/zantir.1"), page) << "run make docs";
    // Equality with the fresh page cannot show a keyword that both pages lack, so the generated
    // page is also checked against the table itself.
    for (const Keyword& k : keywordTable()) {
        EXPECT_NE(page.find("\\fB" + std::string(k.name) + "\\fR"), std::string::npos) << k.name;
    }
    for (const char* topic : {".SH SYNOPSIS", "\\-continue", ".SH EXIT STATUS", ".B 3\n",
                              "OMP_NUM_THREADS", ".sweep", "OUTPUT_PNGFILE"}) {
        EXPECT_NE(page.find(topic), std::string::npos) << topic;
    }
}

TEST(Documentation, TheGuideKeywordTableIsCurrent) {
    TempDir dir;
    const std::string guide = kSource + "/docs/guide.md";
    const std::string copy = dir.path("guide.md");
    // The generator rewrites the file it is given, so it works on a copy and the guide in the tree
    // stays as it is. A guide whose table is current comes back byte for byte the same.
    writeBytes(copy, readBytes(guide));
    ASSERT_TRUE(makeDocs("keywords", copy));
    const std::string regenerated = text(copy);
    EXPECT_EQ(text(guide), regenerated) << "run make docs";
    for (const Keyword& k : keywordTable()) {
        EXPECT_NE(regenerated.find("| `" + std::string(k.name) + "` |"), std::string::npos)
            << k.name;
    }
}

TEST(Documentation, TheGuideShowsTheBundledExampleAsItIs) {
    const std::string guide = text(kSource + "/docs/guide.md");
    const std::string example = text(kSource + "/examples/julia.par");
    // With an empty example the search below would look only for an empty text block, which says
    // nothing about the scene.
    ASSERT_FALSE(example.empty());
    EXPECT_NE(guide.find("```text\n" + example + "```\n"), std::string::npos);
}

TEST(Documentation, TheReadmeBeginsWithTheTwoCommands) {
    const std::string readme = text(kSource + "/README.md");
    const std::string top = "# ZANTIR\n\n```sh\nmake run     # build";
    // substr cuts its count to what is there, so a README shorter than the expected opening fails
    // the comparison instead of throwing.
    EXPECT_EQ(readme.substr(0, top.size()), top) << "the two commands come first";
}

TEST(Documentation, GeneratingRefusesAFileWithoutTheMarkers) {
    TempDir dir;
    const std::string file = dir.path("guide.md");
    writeBytes(file, {'#', ' ', 'x', '\n'});
    // A failing status is not enough: the file must also keep its four bytes, so a refused run
    // costs nobody their text.
    EXPECT_FALSE(makeDocs("keywords", file));
    EXPECT_EQ(text(file), "# x\n") << "left as it was";
}

}  // namespace
}  // namespace zantir
