#if ZANTIR_HAVE_HTTPLIB

#include "explore/connection_pool.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"
#include "support/without_threads.h"

namespace zantir {
namespace {

// Where no thread can be made (ulimit -u), the explorer's connections are still served, one
// after the other on the accepting thread; the pool's making used to end the process.
TEST(ConnectionPool, WithoutAThreadToBeHadServesEachConnectionAsItComes) {
    TempDir dir;
    EXPECT_EXIT(withoutNewThreads(dir.path(""),
                                  [] {
                                      ConnectionPool pool(4);
                                      int served = 0;
                                      pool.enqueue([&served] { ++served; });
                                      const bool atOnce = served == 1;
                                      pool.enqueue([&served] { ++served; });
                                      pool.shutdown();
                                      return atOnce && served == 2
                                                 ? std::string()
                                                 : "served " + std::to_string(served);
                                  }),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zantir

#endif
