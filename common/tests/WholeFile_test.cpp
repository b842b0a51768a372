/*
 * Tests common::writeWholeFile when a write cannot finish. A FullDisk helper fills and then
 * empties the filesystem under a folder. The first test checks that a failed write leaves the old
 * file intact, leaves no extra file in the folder, and raises an error that names the path and the
 * reason FullDisk gives. The second test checks the messages when a folder holds the target name
 * or the parent folder is missing, and that nothing is created beside the folder that is in the
 * way.
 */
#include "common/WholeFile.h"

#include "FullDisk.h"
#include "TempDir.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

// Names are sorted so the comparison does not depend on the order the directory lists them in.
std::vector<std::string> namesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// On a full disk the previous file stays as it was and the failure names the file: a
// small file written through a buffer (QSaveFile) was left empty and told as written.
TEST(WholeFile, KeepsThePreviousFileOnAFullDiskAndNamesTheFile)
{
    testsupport::TempDir dir;
    testsupport::FullDisk disk(dir.path() / "saida");
    const std::string path = (disk.folder() / "RetornoRegistro.txt").string();
    common::writeWholeFile(path, "anterior\r\n");
    // The listing is taken after a good write and serves as the reference for "nothing left
    // behind".
    const auto before = namesIn(disk.folder());
    disk.fill();
    // A small and a larger write must fail in the same way, with the same message.
    for (const std::size_t size : {std::size_t(100), std::size_t(20000)}) {
        EXPECT_EQ(testsupport::errorOf([&] { common::writeWholeFile(path, std::string(size, 'x')); }),
                  "Não foi possível gravar o arquivo \"" + path + "\": " + disk.reason() + ".")
            << size;
        // Space is freed before reading back, so the read itself cannot fail for lack of space.
        disk.empty();
        EXPECT_EQ(dir.read("saida/RetornoRegistro.txt"), "anterior\r\n") << size;
        // No half-written file is left beside it.
        EXPECT_EQ(namesIn(disk.folder()), before) << size;
        // The disk is filled again so the next size also meets a full disk.
        disk.fill();
    }
    disk.empty();
    common::writeWholeFile(path, "novo");
    EXPECT_EQ(dir.read("saida/RetornoRegistro.txt"), "novo");
}

TEST(WholeFile, NamesTheFileAndWhyWhenItCannotTakeItsName)
{
    testsupport::TempDir dir;
    // The folder holds a subfolder, so it is not empty and cannot simply be replaced by the file.
    std::filesystem::create_directories(dir.path() / "XMLs" / "1-nfse.xml" / "x");
    const std::string folderInTheWay = dir.file("XMLs/1-nfse.xml");
    const std::string noFolder = dir.file("faltando/1-nfse.xml");
    EXPECT_EQ(testsupport::errorOf([&] { common::writeWholeFile(folderInTheWay, "<xml/>"); }),
              "Não foi possível gravar o arquivo \"" + folderInTheWay + "\": já existe uma pasta com esse nome.");
    EXPECT_EQ(testsupport::errorOf([&] { common::writeWholeFile(noFolder, "<xml/>"); }),
              "Não foi possível gravar o arquivo \"" + noFolder + "\": pasta não encontrada.");
    // Neither failed write left any file inside XMLs.
    EXPECT_EQ(namesIn(dir.path() / "XMLs"), std::vector<std::string>{"1-nfse.xml"});
}
