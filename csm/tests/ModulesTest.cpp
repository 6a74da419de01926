// Module tables, unique names, slot chains and message routes.

#include "csm/HttpTransport.h"
#include "csm/Memory.h"
#include "csm/Modules.h"
#include "csm/MultipartFilter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {
struct Table {
  Table() {
    csm_handle_table_acquire();
    EXPECT_EQ(0, csm_module_table_create(&id));
  }
  ~Table() {
    EXPECT_EQ(0, csm_module_table_destroy(id));
    csm_handle_table_release();
  }
  int id = -1;
};
}  // namespace

TEST(ModuleTable, UniqueNamesAndUnknownTypes) {
  Table table;
  const char* first = nullptr;
  const char* second = nullptr;
  ASSERT_EQ(0,
            csm_module_register(table.id, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &first));
  ASSERT_EQ(0,
            csm_module_register(table.id, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &second));
  EXPECT_STREQ(CSM_MULTIPART_FILTER_NAME, first);
  EXPECT_EQ(std::string(CSM_MULTIPART_FILTER_NAME) + "_01", second);
  const char* name = nullptr;
  EXPECT_EQ(2, csm_module_register(table.id, 5, nullptr, nullptr, &name));
  EXPECT_EQ(2, csm_module_register(table.id, 6, nullptr, nullptr, &name));
  EXPECT_EQ(2, csm_module_register(-1, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &name));
  EXPECT_EQ(2, csm_module_count(table.id));
  // Missing operations answer 1; the filter has no start and no readable options.
  EXPECT_EQ(1, csm_module_start(table.id, first));
  EXPECT_EQ(1, csm_module_get_option(table.id, first, 1));
  EXPECT_EQ(1, csm_module_set_option(table.id, first, 9, 0));
  EXPECT_EQ(1, csm_module_set_option(table.id, "absent", 1, "x"));
  for (int i = 2; i <= 97; ++i)
    ASSERT_EQ(0,
              csm_module_register(table.id, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &name));
  EXPECT_EQ(std::string(CSM_MULTIPART_FILTER_NAME) + "_97", name);
  EXPECT_EQ(1, csm_module_register(table.id, CSM_MODULE_MULTIPART_FILTER, nullptr, nullptr, &name));
  EXPECT_EQ(98, csm_module_count(table.id));
}

TEST(ModuleTable, EveryModuleStaysFoundWhileOthersLeave) {
  // 196 names in 256 slots share slots plenty; unregistering in any order must leave every
  // remaining module reachable from its home slot.
  Table table;
  std::vector<std::string> names;
  for (int type :
       {static_cast<int>(CSM_MODULE_MULTIPART_FILTER), static_cast<int>(CSM_MODULE_HTTP_TRANSPORT)})
    for (int i = 0; i < 98; ++i) {
      const char* name = nullptr;
      ASSERT_EQ(0, csm_module_register(table.id, type, nullptr, nullptr, &name));
      names.push_back(name);
    }
  int collisions = 0;
  std::vector<int> homes(256, 0);
  for (const auto& n : names) collisions += homes[csm_module_slot_of(n.c_str())]++ > 0;
  EXPECT_GT(collisions, 20);
  std::mt19937 random(3);
  std::shuffle(names.begin(), names.end(), random);
  while (!names.empty()) {
    ASSERT_EQ(0, csm_module_unregister(table.id, names.back().c_str()));
    EXPECT_EQ(1, csm_module_find(table.id, names.back().c_str(), nullptr, nullptr));
    names.pop_back();
    for (const auto& n : names)
      ASSERT_EQ(0, csm_module_find(table.id, n.c_str(), nullptr, nullptr)) << n;
  }
  EXPECT_EQ(0, csm_module_count(table.id));
}

TEST(MessageRoute, ThirtyTwoEntries) {
  csm_handle_table_acquire();
  int message = -1;
  ASSERT_EQ(0, csm_message_create(&message));
  csm_module modules[33] = {};
  for (int i = 0; i < 32; ++i)
    ASSERT_EQ(0, csm_message_set_context(message, &modules[i], &modules[i]));
  EXPECT_EQ(1, csm_message_set_context(message, &modules[32], nullptr));
  EXPECT_EQ(0, csm_message_set_context(message, &modules[5], &modules[0]));  // replaces
  void* context = nullptr;
  ASSERT_EQ(0, csm_message_get_context(message, &modules[5], &context));
  EXPECT_EQ(&modules[0], context);
  csm_module* first = nullptr;
  ASSERT_EQ(0, csm_message_first_module(message, &first));
  EXPECT_EQ(&modules[0], first);
  ASSERT_EQ(0, csm_message_remove_module(message, &modules[0]));
  ASSERT_EQ(0, csm_message_first_module(message, &first));
  EXPECT_EQ(&modules[31], first);  // the last entry took the removed one's place
  EXPECT_EQ(1, csm_message_get_context(message, &modules[0], &context));
  EXPECT_EQ(1, csm_message_remove_module(message, &modules[0]));
  EXPECT_EQ(0, csm_message_destroy(message));
  EXPECT_EQ(3, csm_message_destroy(message));
  EXPECT_EQ(3, csm_message_set_context(message, &modules[1], nullptr));
  EXPECT_EQ(1, csm_message_create(nullptr));
  csm_handle_table_release();
}

TEST(MessageRoute, CancelWithoutNameFindsTheHolder) {
  Table table;
  int message = -1;
  ASSERT_EQ(0, csm_message_create(&message));
  EXPECT_EQ(1, csm_module_cancel(table.id, message, nullptr, 0));
  csm_message_destroy(message);
}
