#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <random>
#include <string>

// Each test process gets a shared-memory namespace of its own, so that tests running in parallel
// never see each other's mappings or brokers, nor what a killed run with a reused pid left behind.
int main(int argc, char** argv) {
  if (std::getenv("ZEL_IPC_NAMESPACE") == nullptr) {
    const std::string ns =
        "orvtest" + std::to_string(getpid()) + "x" + std::to_string(std::random_device()() % 100000) + "_";
    setenv("ZEL_IPC_NAMESPACE", ns.c_str(), 1);
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
