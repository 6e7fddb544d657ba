// What epsf's outputs give away and leave: no wider permissions than the
// input, a replaced file's mode and owner kept, nothing left by a kill, names
// too long refused before the work, links followed only where the kernel
// follows them.
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_util.h"

namespace {

class OutputsTest : public HostTest {
protected:
    void SetUp() override
    {
        HostTest::SetUp();
        oldMask_ = umask(022);
    }
    void TearDown() override
    {
        umask(oldMask_);
        HostTest::TearDown();
    }

    static unsigned Mode(const std::string &path)
    {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 ? unsigned(st.st_mode & 07777) : ~0u;
    }

private:
    mode_t oldMask_ = 0;
};

// A new output has no permission bit its input lacks, under umask 022 as
// under any: load, save and -o alike.
TEST_F(OutputsTest, AnOutputHasNoWiderPermissionsThanItsInput)
{
    const std::string eps = Make("in.eps", ReadText(std::string(EPSF_EXAMPLES) + "/ps-gray.eps"));
    const std::string pgm = Make("in.pgm", GrayPicture(4, 3, 1));
    ASSERT_EQ(mkdir(Path("pics").c_str(), 0755), 0);
    struct Case {
        unsigned inputMode;
        std::vector<std::string> args;
        const char *out;
        unsigned expected;
    } cases[] = {
        {0600, {"load", eps, Path("a.pgm")}, "a.pgm", 0600},
        {0600, {"save", pgm, Path("b.eps")}, "b.eps", 0600},
        {0600, {"load", "-o", Path("pics"), "--format", "pgm", eps}, "pics/in.pgm", 0600},
        {0640, {"save", "-o", Path("pics"), pgm}, "pics/in.eps", 0640},
        {0444, {"load", eps, Path("c.pgm")}, "c.pgm", 0444},
        // The umask still takes its bits away; no execute bit comes along.
        {0777, {"load", eps, Path("d.pgm")}, "d.pgm", 0644},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.out);
        ASSERT_EQ(chmod(eps.c_str(), c.inputMode), 0);
        ASSERT_EQ(chmod(pgm.c_str(), c.inputMode), 0);
        const Outcome o = Epsf(c.args);
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(Mode(Path(c.out)), c.expected);
    }
}

// A file that stands at OUT keeps its mode whatever the input's, and, where
// the process may give them (root here), its owner and group.
TEST_F(OutputsTest, AReplacedFileKeepsItsModeAndOwner)
{
    const std::string eps = Make("in.eps", ReadText(std::string(EPSF_EXAMPLES) + "/ps-gray.eps"));
    ASSERT_EQ(chmod(eps.c_str(), 0600), 0);
    const std::string out = Make("out.pgm", "older");
    ASSERT_EQ(chmod(out.c_str(), 0664), 0);
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(out.c_str(), 65534, 65534), 0);
    }
    const Outcome o = Epsf({"load", eps, out});
    ASSERT_EQ(o.status, 0) << o.err;
    struct stat st {};
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(ReadText(out).rfind("P5\n40 30\n", 0), 0u);
    if (root) {
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
}

// kill -9 while the output is open leaves nothing in its folder: the
// conversion's input comes through a pipe that is kept open, so that epsf
// waits with its output created.
TEST_F(OutputsTest, AKillWhileWritingLeavesNothing)
{
    ASSERT_EQ(mkdir(Path("out").c_str(), 0755), 0);
    const std::string picture = GrayPicture(64, 64, 2);
    struct Case {
        std::vector<std::string> args;
        std::string firstBytes;
    } cases[] = {
        {{"save", "-", Path("out/picture.eps")}, picture.substr(0, 100)},
        {{"load", "-", Path("out/picture.pgm")}, ReadText(std::string(EPSF_EXAMPLES) + "/ps-gray.eps").substr(0, 100)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args[0]);
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        const pid_t pid = Start(EpsfProgram(), c.args, pipeFds[0]);
        ASSERT_GT(pid, 0);
        close(pipeFds[0]);
        ASSERT_EQ(write(pipeFds[1], c.firstBytes.data(), c.firstBytes.size()), ssize_t(c.firstBytes.size()));
        // Until epsf has its output made: a descriptor into out/, or a name
        // there.
        bool open = false;
        for (int wait = 0; wait < 1000 && !open; ++wait) {
            open = HoldsFileIn(pid, Path("out")) || !Listing(Path("out")).empty();
            if (!open) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(open);
        kill(pid, SIGKILL);
        const Outcome o = Finish(pid);
        close(pipeFds[1]);
        EXPECT_EQ(o.status, 128 + SIGKILL);
        EXPECT_EQ(Listing(Path("out")), std::vector<std::string>{});
    }
}

// A name longer than its folder takes is refused when the output is made,
// before the conversion, not when the finished output is renamed.
TEST_F(OutputsTest, ANameTooLongIsRefusedBeforeTheWork)
{
    const std::string eps = std::string(EPSF_EXAMPLES) + "/ps-gray.eps";
    const std::string pgm = Make("in.pgm", GrayPicture(4, 3, 1));
    const std::string name = std::string(300, 'n');
    for (const auto &args : std::vector<std::vector<std::string>>{{"load", eps, Path(name + ".pgm")},
                                                                  {"save", pgm, Path(name + ".eps")}}) {
        SCOPED_TRACE(args[0]);
        const Outcome o = Epsf(args);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.err.rfind("epsf " + args[0] + ": cannot create " + args[2] + ": " + std::strerror(ENAMETOOLONG), 0),
                  0u)
            << o.err;
        EXPECT_EQ(Listing(dir), (std::vector<std::string>{".stderr", ".stdout", "in.pgm"}));
    }
}

// A link the kernel does not follow is not followed: a loop, and (where
// root can set it up with fs.protected_symlinks on) another user's link in
// a sticky folder that anyone may write, leading to root's file. The error
// names the link; the file it leads to is untouched.
TEST_F(OutputsTest, ALinkIsFollowedOnlyWhereTheKernelFollowsIt)
{
    const std::string eps = std::string(EPSF_EXAMPLES) + "/ps-gray.eps";
    ASSERT_EQ(symlink("loop-b.pgm", Path("loop-a.pgm").c_str()), 0);
    ASSERT_EQ(symlink("loop-a.pgm", Path("loop-b.pgm").c_str()), 0);
    Outcome o = Epsf({"load", eps, Path("loop-a.pgm")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("the symbolic link " + Path("loop-a.pgm") + " cannot be followed"), std::string::npos)
        << o.err;

    std::ifstream setting("/proc/sys/fs/protected_symlinks");
    int protectedLinks = 0;
    if (!(setting >> protectedLinks) || protectedLinks == 0)
        GTEST_SKIP() << "fs.protected_symlinks is off here: the kernel follows every link";
    if (geteuid() != 0) GTEST_SKIP() << "another user's link in a shared folder needs root to set up";
    const std::string shared = Path("shared");
    ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    const std::string precious = Make("precious.pgm", "root's");
    const std::string link = shared + "/out.pgm";
    ASSERT_EQ(symlink(precious.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
    const int probe = open(link.c_str(), O_WRONLY | O_CLOEXEC);
    if (probe >= 0) {
        close(probe);
        GTEST_SKIP() << "the kernel follows the link all the same here";
    }
    ASSERT_EQ(errno, EACCES);
    o = Epsf({"load", eps, link});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("the symbolic link " + link + " cannot be followed: " + std::strerror(EACCES)),
              std::string::npos)
        << o.err;
    EXPECT_EQ(ReadText(precious), "root's");
    EXPECT_EQ(Listing(shared), std::vector<std::string>{"out.pgm"});
}

} // namespace
