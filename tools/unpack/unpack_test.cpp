#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "package_builder.h"
#include "testkit.h"
#include "toolrun.h"
#include "unpack_api.h"

using qxtest::TempDir;
using qxtool::PackageBuilder;
using qxtool::image_bytes;

namespace {

const char *const kOutputs[6] = {"u-boot.imx", "zImage", "imx6q-sabresd.dtb",
                                 "rootfs.tar.gz", "app.tar.gz", "brioconfig.tar.gz"};
const char kInvalid[] = "文件无效，升级失败！\n";

PackageBuilder builder() { return PackageBuilder(g_ucaUnpackMask, g_caUnpackMarker); }

qxtool::RunResult run_unpack(const TempDir &dir, const std::vector<std::string> &args) {
    return qxtool::run_program(UNPACK_PROGRAM, args, dir.path());
}

// A package of six images laid one after the other from 2048; lengths chosen per test.
struct Package {
    std::string text;
    std::vector<std::string> images;
    std::string bytes;
};

Package make_package(const std::vector<size_t> &lengths, int ignored_line = 0) {
    PackageBuilder b = builder();
    Package p;
    for (int i = 0; i < 6; i++) p.images.push_back(image_bytes(lengths[i], static_cast<unsigned>(i + 1)));
    std::vector<const std::string *> laid;
    for (int i = 0; i < 6; i++) laid.push_back((i + 1) == ignored_line ? nullptr : &p.images[i]);
    p.text = b.pack_images(laid);
    p.bytes = b.build();
    return p;
}

// A file's content, compared without printing kilobytes of binary on a mismatch.
::testing::AssertionResult holds(const std::string &path, const std::string &bytes) {
    const std::string got = qxtest::read_file(path);
    if (got == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << path << " holds " << got.size() << " bytes, not the " << bytes.size()
                                         << " expected";
}

bool any_output_exists(const TempDir &dir) {
    if (qxtest::file_exists(dir / "HeadInfo")) return true;
    for (const char *name : kOutputs)
        if (qxtest::file_exists(dir / name)) return true;
    return false;
}

// A package refused once its header text is saved: status 1, the message, HeadInfo
// holding the text, and not one image written.
void expect_refused_after_header(const TempDir &dir, const std::string &package, const std::string &text,
                                 const std::string &out, const char *name) {
    qxtest::write_file(dir / "pkg.bin", package);
    qxtool::RunResult r = run_unpack(dir, {"--inputfile", "pkg.bin"});
    EXPECT_EQ(1, r.status) << name;
    EXPECT_EQ(out, r.out) << name;
    EXPECT_EQ(text, qxtest::read_file(dir / "HeadInfo")) << name;
    for (const char *image : kOutputs) EXPECT_FALSE(qxtest::file_exists(dir / image)) << name << " " << image;
}

}  // namespace

TEST(Unpack, SplitsEveryImageAndSavesTheHeaderText) {
    TempDir dir;
    Package p = make_package({3000, 70000, 2500, 1024, 1, 4097});
    qxtest::write_file(dir / "pkg.bin", p.bytes);

    qxtool::RunResult r = run_unpack(dir, {"--inputfile", "pkg.bin"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(p.text, qxtest::read_file(dir / "HeadInfo"));
    for (int i = 0; i < 6; i++) EXPECT_EQ(p.images[i], qxtest::read_file(dir / kOutputs[i])) << kOutputs[i];
}

TEST(Unpack, IgnoredImageIsNotWrittenAndAnOldFileStays) {
    TempDir dir;
    Package p = make_package({100, 200, 300, 400, 500, 600}, 3);
    qxtest::write_file(dir / "pkg.bin", p.bytes);
    qxtest::write_file(dir / "imx6q-sabresd.dtb", "old device tree");

    qxtool::RunResult r = run_unpack(dir, {"--inputfile=pkg.bin"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ("old device tree", qxtest::read_file(dir / "imx6q-sabresd.dtb"));
    for (int i : {0, 1, 3, 4, 5}) EXPECT_EQ(p.images[i], qxtest::read_file(dir / kOutputs[i])) << kOutputs[i];
}

// The offset and length of an image that is not in the package are never read, so a
// package tool that leaves them blank-ish or non-numeric does not get its package refused.
TEST(Unpack, IgnoredLineNeedsNoNumbers) {
    TempDir dir;
    PackageBuilder b = builder();
    std::string text;
    for (int i = 1; i <= 6; i++) {
        if (i == 2)
            text += "zImage:1.0:ignore:flash:-:none\n";
        else
            text += PackageBuilder::image_line(i, false, 2048, 3);
    }
    b.set_text(text);
    b.put(2048, "abc");
    qxtest::write_file(dir / "pkg.bin", b.build());

    qxtool::RunResult r = run_unpack(dir, {"--inputfile", "pkg.bin"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_FALSE(qxtest::file_exists(dir / "zImage"));
    for (int i : {0, 2, 3, 4, 5}) EXPECT_EQ("abc", qxtest::read_file(dir / kOutputs[i])) << kOutputs[i];
}

TEST(Unpack, LengthsAroundTheBlockSize) {
    // 0 gives an empty file; 2500 is two 1024-byte blocks and one of 452.
    TempDir dir;
    Package p = make_package({0, 2500, 1023, 1024, 1025, 2048});
    qxtest::write_file(dir / "pkg.bin", p.bytes);

    EXPECT_EQ("", run_unpack(dir, {"--inputfile", dir / "pkg.bin"}).out);
    ASSERT_TRUE(qxtest::file_exists(dir / "u-boot.imx"));
    for (int i = 0; i < 6; i++) {
        std::string got = qxtest::read_file(dir / kOutputs[i]);
        EXPECT_EQ(p.images[i].size(), got.size()) << kOutputs[i];
        EXPECT_EQ(p.images[i], got) << kOutputs[i];
    }
}

TEST(Unpack, SecondRunTruncatesEarlierOutputs) {
    TempDir dir;
    Package p = make_package({10, 20, 30, 40, 50, 60});
    qxtest::write_file(dir / "pkg.bin", p.bytes);
    for (const char *name : kOutputs) qxtest::write_file(dir / name, std::string(5000, 'x'));
    qxtest::write_file(dir / "HeadInfo", std::string(5000, 'x'));

    run_unpack(dir, {"--inputfile", "pkg.bin"});
    std::vector<std::string> first;
    for (const char *name : kOutputs) first.push_back(qxtest::read_file(dir / name));
    run_unpack(dir, {"--inputfile", "pkg.bin"});
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(p.images[i], first[i]) << kOutputs[i];
        EXPECT_EQ(first[i], qxtest::read_file(dir / kOutputs[i])) << kOutputs[i];
    }
    EXPECT_EQ(p.text, qxtest::read_file(dir / "HeadInfo"));
}

// An interrupted download, or a header that states more than the file holds: the
// package is refused before any image is written, so no zero-filled image is left to be
// flashed and a stated length near 4 GiB never turns into gigabytes of zeros on disk.
TEST(Unpack, ImageRunningPastTheEndRefusesThePackage) {
    struct Case {
        const char *name;
        std::string text;
        std::string bytes;  // the whole package
        std::string out;
    };
    std::vector<Case> cases;
    {
        Package p = make_package({100, 100, 100, 100, 100, 3000});
        cases.push_back({"download cut inside the last image", p.text, p.bytes.substr(0, p.bytes.size() - 1800),
                         "./brioconfig.tar.gz runs past the end of the package (offset 2548, length 3000, "
                         "package 3748 bytes), upgrade failed\n"});
        cases.push_back({"one byte missing", p.text, p.bytes.substr(0, p.bytes.size() - 1),
                         "./brioconfig.tar.gz runs past the end of the package (offset 2548, length 3000, "
                         "package 5547 bytes), upgrade failed\n"});
    }
    // Headers over a 10-byte image at 2048: the numbers of one or two lines are off.
    auto text_with = [](const std::map<int, std::string> &lines) {
        std::string text;
        for (int i = 1; i <= 6; i++) {
            auto it = lines.find(i);
            text += it != lines.end() ? it->second : PackageBuilder::image_line(i, false, 2048, 10);
        }
        return text;
    };
    const std::vector<std::pair<const char *, std::string>> headers = {
        {"length near 2^32", text_with({{4, PackageBuilder::image_line(4, false, 2048, 4294967295u)}})},
        {"offset far beyond the end", text_with({{2, PackageBuilder::image_line(2, false, 2147483647u, 10)}})},
        {"two images beyond the end", text_with({{1, PackageBuilder::image_line(1, false, 2049, 10)},
                                                 {6, PackageBuilder::image_line(6, false, 2058, 1)}})},
    };
    const std::vector<std::string> outs = {
        "./rootfs.tar.gz runs past the end of the package (offset 2048, length 4294967295, package 2058 bytes), "
        "upgrade failed\n",
        "./zImage runs past the end of the package (offset 2147483647, length 10, package 2058 bytes), "
        "upgrade failed\n",
        "./u-boot.imx runs past the end of the package (offset 2049, length 10, package 2058 bytes), "
        "upgrade failed\n"
        "./brioconfig.tar.gz runs past the end of the package (offset 2058, length 1, package 2058 bytes), "
        "upgrade failed\n",
    };
    for (size_t i = 0; i < headers.size(); i++) {
        PackageBuilder b = builder();
        b.set_text(headers[i].second);
        b.put(2048, "0123456789");
        cases.push_back({headers[i].first, headers[i].second, b.build(), outs[i]});
    }

    for (const Case &c : cases) {
        TempDir dir;
        expect_refused_after_header(dir, c.bytes, c.text, c.out, c.name);
    }
}

// The end of the package is a valid end for an image, and an ignored line's numbers are
// not held against the package.
TEST(Unpack, ImagesEndingAtTheEndOfThePackageSplit) {
    TempDir dir;
    PackageBuilder b = builder();
    std::string text;
    for (int i = 1; i <= 6; i++)
        text += i == 3 ? PackageBuilder::image_line(3, true, 2147483647u, 4294967295u)
                       : PackageBuilder::image_line(i, false, i == 6 ? 2058 : 2048, i == 6 ? 0 : 10);
    b.set_text(text);
    b.put(2048, "0123456789");
    qxtest::write_file(dir / "pkg.bin", b.build());

    qxtool::RunResult r = run_unpack(dir, {"--inputfile", "pkg.bin"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    for (int i : {0, 1, 3, 4}) EXPECT_EQ("0123456789", qxtest::read_file(dir / kOutputs[i])) << kOutputs[i];
    EXPECT_FALSE(qxtest::file_exists(dir / kOutputs[2]));
    EXPECT_TRUE(qxtest::file_exists(dir / kOutputs[5]));
    EXPECT_EQ("", qxtest::read_file(dir / kOutputs[5]));
}

TEST(Unpack, BadMarkerOrShortHeaderWritesNothing) {
    struct Case {
        const char *name;
        std::string bytes;
    };
    Package good = make_package({10, 10, 10, 10, 10, 10});
    std::vector<Case> cases;
    {
        PackageBuilder b = builder();
        b.set_text(good.text);
        b.set_marker_bytes(std::string("QX730-FIRMWARE-PACKAGE-V02") + '\0');
        cases.push_back({"other marker", b.build()});
    }
    {
        PackageBuilder b = builder();
        b.set_text(good.text);
        b.set_marker_bytes(std::string(g_caUnpackMarker) + 'X');
        cases.push_back({"marker without its zero byte", b.build()});
    }
    {
        // The text never ends, so de-scrambling runs over the marker too.
        PackageBuilder b = builder();
        b.set_text(good.text + std::string(2048 - good.text.size(), 'A'));
        cases.push_back({"header without terminator", b.build()});
    }
    cases.push_back({"plain header", std::string(good.text).append(2048 - good.text.size(), '\0')});
    cases.push_back({"header cut short", good.bytes.substr(0, 2047)});
    cases.push_back({"empty file", ""});

    for (const Case &c : cases) {
        TempDir dir;
        qxtest::write_file(dir / "pkg.bin", c.bytes);
        qxtool::RunResult r = run_unpack(dir, {"--inputfile", "pkg.bin"});
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_EQ(kInvalid, r.out) << c.name;
        EXPECT_FALSE(any_output_exists(dir)) << c.name;
    }
}

TEST(Unpack, BadImageLinesStopBeforeAnyImage) {
    struct Case {
        const char *name;
        std::string text;
        std::string out;
    };
    const std::string ok = PackageBuilder::image_line(1, false, 2048, 4);
    std::vector<Case> cases = {
        {"five lines", ok + ok + ok + ok + ok, "header line 6 missing, upgrade failed\n"},
        {"empty text", "", "header line 1 missing, upgrade failed\n"},
        {"five fields", ok + ok + "a:b:update:flash:2048\n" + ok + ok + ok,
         "header line 3 has fewer than 6 fields, upgrade failed\n"},
        {"offset 2^31", ok + "a:b:update:flash:2147483648:4\n" + ok + ok + ok + ok,
         "header line 2 has a bad offset or length, upgrade failed\n"},
        {"length 2^32", ok + ok + ok + ok + "a:b:update:flash:2048:4294967296\n" + ok,
         "header line 5 has a bad offset or length, upgrade failed\n"},
        {"length of twenty digits", ok + ok + ok + ok + ok + "a:b:update:flash:2048:99999999999999999999\n",
         "header line 6 has a bad offset or length, upgrade failed\n"},
        {"negative offset", "a:b:update:flash:-1:4\n" + ok + ok + ok + ok + ok,
         "header line 1 has a bad offset or length, upgrade failed\n"},
        {"text after the number", ok + "a:b:update:flash:2048:4k\n" + ok + ok + ok + ok,
         "header line 2 has a bad offset or length, upgrade failed\n"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        PackageBuilder b = builder();
        b.set_text(c.text);
        b.put(2048, "abcd");
        expect_refused_after_header(dir, b.build(), c.text, c.out, c.name);
    }
}

TEST(Unpack, LinesWithBlankLinesRunsOfSeparatorsAndExtraLines) {
    TempDir dir;
    PackageBuilder b = builder();
    std::string text = "\n\nboot::1.0:update::flash:2048:3\r\n\n";
    for (int i = 2; i <= 6; i++) text += "img" + std::to_string(i) + ":1.0:update:flash:2051:2:tail\n\n";
    text += "seventh line is not read\nno:fields\n";
    b.set_text(text);
    b.put(2048, "xyzAB");
    qxtest::write_file(dir / "pkg.bin", b.build());

    qxtool::RunResult r = run_unpack(dir, {"--input", "pkg.bin"});  // abbreviation of the option
    EXPECT_EQ("", r.out);
    EXPECT_EQ("xyz", qxtest::read_file(dir / "u-boot.imx"));
    for (int i = 1; i < 6; i++) EXPECT_EQ("AB", qxtest::read_file(dir / kOutputs[i])) << kOutputs[i];
}

TEST(Unpack, MissingPackageAndUsage) {
    TempDir dir;
    qxtool::RunResult r = run_unpack(dir, {"--inputfile", "nothing.bin"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("nothing.bin No such file or directory\n", r.out);
    EXPECT_FALSE(any_output_exists(dir));

    r = run_unpack(dir, {});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(std::string("Usage:\n    example: ") + UNPACK_PROGRAM + " --inputfile  filename \n" +
                  " No such file or directory\n",
              r.out);

    r = run_unpack(dir, {"stray-argument"});
    EXPECT_EQ(" No such file or directory\n", r.out);
}

TEST(Unpack, PathLongerThan255IsRefusedNotCut) {
    TempDir dir;
    // The first 255 characters name a real package; the tool must not open it.
    std::string name(255, 'p');
    Package p = make_package({1, 1, 1, 1, 1, 1});
    qxtest::write_file(dir / name, p.bytes);
    std::string longer = name + "q";
    qxtool::RunResult r = run_unpack(dir, {"--inputfile", longer});
    EXPECT_EQ(longer + " File name too long\n", r.out);
    EXPECT_EQ(1, r.status);
    EXPECT_FALSE(any_output_exists(dir));
}

TEST(Unpack, UnreadablePackageAndUncreatableOutput) {
    TempDir dir;
    qxtest::make_dirs(dir / "pkgdir");
    qxtool::RunResult r = run_unpack(dir, {"--inputfile", "pkgdir"});
    EXPECT_EQ("pkgdir Is a directory\n", r.out);
    EXPECT_FALSE(any_output_exists(dir));

    // A directory in the way of the second image: the first is written, then it stops.
    Package p = make_package({5, 5, 5, 5, 5, 5});
    qxtest::write_file(dir / "pkg.bin", p.bytes);
    qxtest::make_dirs(dir / "zImage");
    r = run_unpack(dir, {"--inputfile", "pkg.bin"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("./zImage is not a regular file, upgrade failed\n", r.out);
    EXPECT_EQ(p.images[0], qxtest::read_file(dir / "u-boot.imx"));
    EXPECT_FALSE(qxtest::file_exists(dir / "imx6q-sabresd.dtb"));
}

// The splitter runs as root in a directory others may have written to: an output name
// that is a link (dangling or not) or any other non-regular file is refused, and nothing
// is written through it.
TEST(Unpack, OutputThatIsNotARegularFileIsRefused) {
    enum Kind { LINK_TO_FILE, DANGLING_LINK, LINK_TO_DIR, FIFO };
    struct Case {
        const char *name;
        const char *output;
        Kind kind;
        int written_before;  // images written before the refused output
    };
    const Case cases[] = {
        {"zImage a link to a file elsewhere", "zImage", LINK_TO_FILE, 1},
        {"HeadInfo a link to a file elsewhere", "HeadInfo", LINK_TO_FILE, 0},
        {"dangling link", "rootfs.tar.gz", DANGLING_LINK, 3},
        {"link to a directory", "app.tar.gz", LINK_TO_DIR, 4},
        {"named pipe", "zImage", FIFO, 1},
    };
    Package p = make_package({10, 20, 30, 40, 50, 60});
    for (const Case &c : cases) {
        TempDir dir;
        qxtest::write_file(dir / "run/pkg.bin", p.bytes);
        qxtest::write_file(dir / "elsewhere/victim", "precious");
        qxtest::make_dirs(dir / "elsewhere/subdir");
        const std::string out = dir / ("run/" + std::string(c.output));
        int reader = -1;
        switch (c.kind) {
        case LINK_TO_FILE: ASSERT_EQ(0, symlink((dir / "elsewhere/victim").c_str(), out.c_str())); break;
        case DANGLING_LINK: ASSERT_EQ(0, symlink((dir / "elsewhere/created").c_str(), out.c_str())); break;
        case LINK_TO_DIR: ASSERT_EQ(0, symlink((dir / "elsewhere/subdir").c_str(), out.c_str())); break;
        case FIFO:
            ASSERT_EQ(0, mkfifo(out.c_str(), 0600));
            // A reader, so that a splitter that opens the pipe does not block but writes.
            reader = open(out.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
            break;
        }

        qxtool::RunResult r = qxtool::run_program(UNPACK_PROGRAM, {"--inputfile", "pkg.bin"}, dir / "run");
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_EQ("./" + std::string(c.output) + " is not a regular file, upgrade failed\n", r.out) << c.name;
        EXPECT_EQ("precious", qxtest::read_file(dir / "elsewhere/victim")) << c.name;
        EXPECT_FALSE(qxtest::file_exists(dir / "elsewhere/created")) << c.name;
        EXPECT_FALSE(qxtest::file_exists(dir / "elsewhere/subdir/app.tar.gz")) << c.name;
        struct stat st;
        ASSERT_EQ(0, lstat(out.c_str(), &st)) << c.name;
        EXPECT_EQ(c.kind == FIFO ? S_IFIFO : S_IFLNK, st.st_mode & S_IFMT) << c.name;
        if (reader >= 0) {
            char byte;
            EXPECT_EQ(0, read(reader, &byte, 1)) << c.name << ": bytes were written into the pipe";
            close(reader);
        }
        for (int i = 0; i < 6; i++) {
            if (kOutputs[i] == std::string(c.output)) continue;
            EXPECT_EQ(i < c.written_before, qxtest::file_exists(dir / ("run/" + std::string(kOutputs[i]))))
                << c.name << " " << kOutputs[i];
        }
    }
}

// The package is often downloaded into the directory it is split in, so it may carry an
// output's name, or another name of it may. Such a package is refused before anything is
// written: truncating that output would destroy the package it is being copied from.
TEST(Unpack, OutputThatIsThePackageIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char *name;
        std::string package;                  // the package file, under the test directory
        std::vector<std::string> hard_links;  // further names of it, under the test directory
        std::string symlink;                  // a symbolic link to it, under the test directory
        std::string input;                    // the argument; a leading '/' means under the test directory
        std::vector<std::string> refused;     // the outputs the messages name, in order
    };
    const std::vector<Case> cases = {
        {"named zImage", "run/zImage", {}, "", "zImage", {"zImage"}},
        {"named HeadInfo", "run/HeadInfo", {}, "", "HeadInfo", {"HeadInfo"}},
        {"named rootfs.tar.gz", "run/rootfs.tar.gz", {}, "", "rootfs.tar.gz", {"rootfs.tar.gz"}},
        {"given as ./zImage", "run/zImage", {}, "", "./zImage", {"zImage"}},
        {"given by its absolute path", "run/zImage", {}, "", "/run/zImage", {"zImage"}},
        {"given through the parent directory", "run/zImage", {}, "", "../run/zImage", {"zImage"}},
        {"hard link named app.tar.gz", "store/pkg.bin", {"run/app.tar.gz"}, "", "/store/pkg.bin", {"app.tar.gz"}},
        {"hard links named HeadInfo and brioconfig.tar.gz", "store/pkg.bin",
         {"run/brioconfig.tar.gz", "run/HeadInfo"}, "", "/store/pkg.bin", {"HeadInfo", "brioconfig.tar.gz"}},
        // Named as the package, not merely as a link, and refused before anything is written.
        {"symbolic link named zImage", "store/pkg.bin", {}, "run/zImage", "/store/pkg.bin", {"zImage"}},
        {"given through a symbolic link", "run/u-boot.imx", {}, "run/latest.pkg", "latest.pkg", {"u-boot.imx"}},
    };
    // A package that fits in one read of the stream and one that does not.
    const std::vector<Package> packages = {make_package({10, 20, 30, 40, 50, 60}),
                                           make_package({1000, 3000, 500, 6000, 100, 2000})};
    for (const Package &p : packages) {
        for (const Case &c : cases) {
            const std::string what = std::string(c.name) + ", " + std::to_string(p.bytes.size()) + " bytes";
            TempDir dir;
            qxtest::make_dirs(dir / "run");
            qxtest::write_file(dir / c.package, p.bytes);
            for (const std::string &other : c.hard_links)
                ASSERT_EQ(0, link((dir / c.package).c_str(), (dir / other).c_str())) << what;
            if (!c.symlink.empty()) {
                ASSERT_EQ(0, symlink((dir / c.package).c_str(), (dir / c.symlink).c_str())) << what;
            }
            const std::string input = c.input[0] == '/' ? dir.path() + c.input : c.input;

            qxtool::RunResult r = qxtool::run_program(UNPACK_PROGRAM, {"--inputfile", input}, dir / "run");
            std::string out;
            for (const std::string &name : c.refused) out += "./" + name + " is the package itself, upgrade failed\n";
            EXPECT_EQ(1, r.status) << what;
            EXPECT_EQ(out, r.out) << what;
            EXPECT_TRUE(holds(dir / c.package, p.bytes)) << what;
            // Not one output besides the package's own names.
            std::vector<std::string> names = c.hard_links;
            names.push_back(c.package);
            names.push_back(c.symlink);
            std::vector<std::string> outputs(std::begin(kOutputs), std::end(kOutputs));
            outputs.push_back("HeadInfo");
            for (const std::string &output : outputs) {
                if (std::find(names.begin(), names.end(), "run/" + output) != names.end()) continue;
                EXPECT_FALSE(qxtest::file_exists(dir / ("run/" + output))) << what << " " << output;
            }
        }
    }
}

// An ignored image's output is never opened, so the package may carry its name.
TEST(Unpack, PackageNamedLikeAnIgnoredImageSplits) {
    TempDir dir;
    Package p = make_package({100, 2000, 3000, 4000, 500, 600}, 3);
    qxtest::write_file(dir / "imx6q-sabresd.dtb", p.bytes);

    qxtool::RunResult r = run_unpack(dir, {"--inputfile", "imx6q-sabresd.dtb"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_TRUE(holds(dir / "imx6q-sabresd.dtb", p.bytes));
    EXPECT_EQ(p.text, qxtest::read_file(dir / "HeadInfo"));
    for (int i : {0, 1, 3, 4, 5}) EXPECT_EQ(p.images[i], qxtest::read_file(dir / kOutputs[i])) << kOutputs[i];
}

// The package maker a user runs by hand makes packages that unpack splits back into
// the very files it was given.
TEST(Unpack, SplitsWhatTheHandPackageMakerMakes) {
    TempDir dir;
    const std::vector<size_t> lengths = {3, 0, 2500, 1, 0, 70000};
    std::vector<std::string> args = {"pkg.bin"};
    for (int i = 0; i < 6; i++) {
        if (i == 1) {
            args.push_back("-");
            continue;
        }
        const std::string name = "in" + std::to_string(i + 1);
        qxtest::write_file(dir / name, image_bytes(lengths[i], static_cast<unsigned>(i + 1)));
        args.push_back(name);
    }
    const std::string text =
        "image1:1.0.1:update:flash:2048:3\n"
        "image2:1.0.2:ignore:flash:2051:0\n"
        "image3:1.0.3:update:flash:2051:2500\n"
        "image4:1.0.4:update:flash:4551:1\n"
        "image5:1.0.5:update:flash:4552:0\n"
        "image6:1.0.6:update:flash:4552:70000\n";

    qxtool::RunResult made = qxtool::run_program(MKPACKAGE_PROGRAM, args, dir.path());
    ASSERT_EQ(0, made.status) << made.err;
    EXPECT_EQ(text, made.out);
    EXPECT_EQ("", made.err);
    EXPECT_EQ(4552u + 70000u, qxtest::read_file(dir / "pkg.bin").size());

    qxtest::write_file(dir / "zImage", "old kernel");
    qxtool::RunResult r = run_unpack(dir, {"--inputfile", "pkg.bin"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.out);
    EXPECT_EQ(text, qxtest::read_file(dir / "HeadInfo"));
    EXPECT_EQ("old kernel", qxtest::read_file(dir / "zImage"));
    for (int i : {0, 2, 3, 4, 5})
        EXPECT_TRUE(holds(dir / kOutputs[i], qxtest::read_file(dir / ("in" + std::to_string(i + 1))))) << kOutputs[i];
}

TEST(Unpack, HandPackageMakerArguments) {
    struct Case {
        const char *what;
        std::vector<std::string> args;
        int status;
        const char *out_has;  // on standard output
        const char *err_has;  // on standard error
    } cases[] = {
        {"--help", {"--help"}, 0, "usage: ", ""},
        {"-h", {"-h"}, 0, "usage: ", ""},
        {"no argument", {}, 2, "", "usage: "},
        {"five images", {"pkg.bin", "a", "-", "-", "-", "-"}, 2, "", "usage: "},
        {"missing image", {"pkg.bin", "a", "-", "no-such-image", "-", "-", "-"}, 1, "",
         "no-such-image: No such file or directory"},
        {"directory as image", {"pkg.bin", "a", "-", "sub", "-", "-", "-"}, 1, "", "sub: Is a directory"},
        {"package in a missing directory", {"no-dir/pkg.bin", "a", "-", "-", "-", "-", "-"}, 1, "",
         "no-dir/pkg.bin: No such file or directory"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        qxtest::write_file(dir / "a", "abc");
        ASSERT_EQ(0, mkdir((dir / "sub").c_str(), 0700));
        qxtool::RunResult r = qxtool::run_program(MKPACKAGE_PROGRAM, c.args, dir.path());
        EXPECT_EQ(c.status, r.status);
        EXPECT_NE(std::string::npos, r.out.find(c.out_has)) << r.out;
        EXPECT_NE(std::string::npos, r.err.find(c.err_has)) << r.err;
        if (c.status != 0) {
            EXPECT_EQ("", r.out);
        }
        EXPECT_FALSE(qxtest::file_exists(dir / "pkg.bin"));
    }
}

TEST(UnpackApi, StrXorRestoresAndStopsAtTheFirstZero) {
    PackageBuilder b = builder();
    const std::string text = "line one:with:six:fields:1:2\nline two\n";
    b.set_text(text);
    const std::string stored = b.header();
    ASSERT_EQ(2048u, stored.size());

    std::unique_ptr<unsigned char[]> buf(new unsigned char[2048]);
    memcpy(buf.get(), stored.data(), 2048);
    EXPECT_EQ(text.size(), StrXOR(buf.get(), 2048));
    EXPECT_EQ(0, memcmp(buf.get(), text.data(), text.size()));
    EXPECT_EQ(0, buf[text.size()]);
    // Scrambling the restored header again gives the stored bytes back.
    StrXOR(buf.get(), 2048);
    EXPECT_EQ(0, memcmp(buf.get(), stored.data(), 2048));

    // No zero byte at all: the whole buffer and not one byte beyond it.
    std::vector<unsigned char> full(7, 'a');
    EXPECT_EQ(7u, StrXOR(full.data(), full.size()));
    EXPECT_EQ('a' ^ g_ucaUnpackMask[3], full[3]);
    EXPECT_EQ('a' ^ g_ucaUnpackMask[0], full[4]);
}

// A package that shrinks after its extents were checked (cut by someone else during the
// split) ends the copy with a failure; the image is never completed with made-up bytes.
TEST(UnpackApi, CopyThatRunsOutOfPackageFails) {
    TempDir dir;
    qxtest::write_file(dir / "pkg.bin", std::string(3000, 'x'));
    FILE *pkg = fopen((dir / "pkg.bin").c_str(), "rb");
    ASSERT_NE(nullptr, pkg);
    const IMAGE_ENTRY_ST entry = {0, 100, 4000};
    EXPECT_EQ(UNPACK_ERR_SHORT, read_and_write(pkg, &entry, (dir / "out.img").c_str()));
    fclose(pkg);
    std::string got = qxtest::read_file(dir / "out.img");
    EXPECT_EQ(std::string::npos, got.find('\0'));
    EXPECT_LT(got.size(), 4000u);
}

// The copy itself refuses an output that turns out to be the package once it is open,
// whatever was looked at before, and leaves the package as it was.
TEST(UnpackApi, CopyIntoThePackageItselfIsRefused) {
    TempDir dir;
    const std::string bytes = image_bytes(5000, 7);
    qxtest::write_file(dir / "pkg.bin", bytes);
    ASSERT_EQ(0, link((dir / "pkg.bin").c_str(), (dir / "other-name").c_str()));
    FILE *pkg = fopen((dir / "pkg.bin").c_str(), "rb");
    ASSERT_NE(nullptr, pkg);
    const IMAGE_ENTRY_ST entry = {0, 100, 4000};
    for (const char *out : {"pkg.bin", "other-name"}) {
        EXPECT_EQ(UNPACK_ERR_SELF, read_and_write(pkg, &entry, (dir / out).c_str())) << out;
        EXPECT_TRUE(holds(dir / "pkg.bin", bytes)) << out;
    }
    fclose(pkg);
}

TEST(UnpackApi, ParserStaysInsideAnUnterminatedText) {
    // Exactly-sized heap buffers without a terminating zero: the last line ends with
    // the buffer.
    const std::string five = "a:b:c:d:1:2\na:b:c:d:1:2\na:b:c:d:1:2\na:b:c:d:1:2\na:b:c:d:1:2\n";
    struct Case {
        std::string text;
        int ret;
        int bad_line;
    };
    const std::vector<Case> cases = {
        {five + "a:b:c:d:2147483647:4294967295", UNPACK_OK, 0},
        {five + "a:b:c:d:1:", UNPACK_ERR_FIELDS, 6},
        {five + "a:b:c:d:1", UNPACK_ERR_FIELDS, 6},
        {five, UNPACK_ERR_LINES, 6},
        {"a:b", UNPACK_ERR_FIELDS, 1},
        {"", UNPACK_ERR_LINES, 1},
    };
    for (const Case &c : cases) {
        std::unique_ptr<char[]> text(new char[c.text.size() ? c.text.size() : 1]);
        memcpy(text.get(), c.text.data(), c.text.size());
        IMAGE_ENTRY_ST entries[UNPACK_IMAGE_COUNT];
        int bad = 0;
        EXPECT_EQ(c.ret, unpack_parse_lines(text.get(), c.text.size(), entries, &bad)) << c.text;
        if (c.ret == UNPACK_OK) {
            EXPECT_EQ(2147483647u, entries[5].uiOffset);
            EXPECT_EQ(4294967295u, entries[5].uiLength);
            EXPECT_EQ(0, entries[5].iIgnore);
        } else {
            EXPECT_EQ(c.bad_line, bad) << c.text;
        }
    }
}
