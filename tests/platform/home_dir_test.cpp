/*
 * Checks that the home folder comes from HOME or else the password database, and that the current
 * folder comes from the system. The tests change process-wide state, so ScopedEnv puts variables
 * back and the last test returns to its first folder.
 */
#include "platform/home_dir.hpp"

#include <cstdlib>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "support/temp_home.hpp"

namespace quinvel {
namespace {

// Sets or unsets an environment variable for one test and restores it afterwards.
class ScopedEnv {
public:
  ScopedEnv(const char* name, const char* value) : m_name(name)
  {
    // The old value is copied into a string, because the pointer from getenv may not survive the
    // setenv below.
    if (const char* old = std::getenv(name)) {
      m_old = old;
    }
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv()
  {
    if (m_old) {
      ::setenv(m_name, m_old->c_str(), 1);
    } else {
      ::unsetenv(m_name);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
  // Only the pointer is kept, so the name must outlive the object; the callers here pass literals.
  const char* m_name;
  // Empty means the variable was unset, which differs from set to "".
  std::optional<std::string> m_old;
};

TEST(HomeDir, HomeVariableWinsWhenNotEmpty)
{
  const ScopedEnv home("HOME", "/some/where");
  EXPECT_EQ(user_home_dir(), std::filesystem::path("/some/where"));
}

TEST(HomeDir, EmptyOrUnsetFallsBackToPasswordDatabase)
{
  const passwd* pw = ::getpwuid(::getuid());
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    const ScopedEnv home("HOME", value);
    if (pw == nullptr || pw->pw_dir == nullptr || *pw->pw_dir == '\0') {
      EXPECT_FALSE(user_home_dir());
    } else {
      EXPECT_EQ(user_home_dir(), std::filesystem::path(pw->pw_dir));
    }
  }
}

TEST(HomeDir, CurrentDirComesFromTheSystemNotPwd)
{
  test::TempHome home;
  const auto before = current_dir();
  ASSERT_TRUE(before);
  ASSERT_EQ(::chdir(home.work.c_str()), 0);
  const ScopedEnv pwd("PWD", "/not/the/cwd");
  const auto now = current_dir();
  // Going back before the checks keeps a failed one from leaving later tests in the temporary
  // folder.
  ASSERT_EQ(::chdir(before->c_str()), 0);
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, home.work);
}

} // namespace
} // namespace quinvel
