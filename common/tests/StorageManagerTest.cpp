#include "common/StorageManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using testsupport::writeFile;

TEST(StorageManager, ResourcePathsNameTheProgramAndUserFolders) {
  char buffer[260];
  uint32_t size = sizeof buffer;
  ASSERT_EQ(SM_OK, sm_get_resource_path(2, SM_RESOURCE_NAME_BUNDLE_BASE_PATH, buffer, &size));
  std::string program = testsupport::programFolder() + "/";
  EXPECT_EQ(program, buffer);
  EXPECT_EQ(program.size(), size);
  size = static_cast<uint32_t>(program.size());  // no room for the terminator
  EXPECT_EQ(SM_E_ARGUMENT,
            sm_get_resource_path(2, SM_RESOURCE_NAME_BUNDLE_BASE_PATH, buffer, &size));
  EXPECT_EQ(program.size(), size);

  size = sizeof buffer;
  ASSERT_EQ(SM_OK, sm_get_resource_path(2, SM_RESOURCE_NAME_PRIVATE_PATH, buffer, &size));
  EXPECT_EQ(testsupport::root() + "/data/sentrava/Local", buffer);
  size = sizeof buffer;
  ASSERT_EQ(SM_OK, sm_get_resource_path(2, SM_RESOURCE_NAME_UNIQUE_ID_PATH, buffer, &size));
  EXPECT_EQ(0u, size);
  size = sizeof buffer;
  EXPECT_EQ(SM_E_FAILED, sm_get_resource_path(1, SM_RESOURCE_NAME_ROOT_PATH, buffer, &size));
  EXPECT_EQ(SM_E_BAD_HANDLE, sm_get_resource_path(4, SM_RESOURCE_NAME_ROOT_PATH, buffer, &size));
  EXPECT_EQ(SM_E_FAILED, sm_get_resource_path(2, "SM_RESOURCE_NAME_NONE", buffer, &size));
}

TEST(StorageManager, VersionNeedsRoomFor182Characters) {
  char buffer[200];
  uint32_t size = 182;
  EXPECT_EQ(SM_E_ARGUMENT, sm_get_version(buffer, &size));
  EXPECT_EQ(182u, size);
  size = 183;
  ASSERT_EQ(SM_OK, sm_get_version(buffer, &size));
  EXPECT_EQ(182u, size);
  EXPECT_EQ(0, std::strncmp(buffer, "@(#)StorageManager: 11.16.0.0.R7457", 35));
  EXPECT_NE(nullptr, std::strstr(buffer, "\n    @(#)StorageManager_Porting: "));
}

TEST(StorageManager, HandlesOpenReadWriteSeekAndClose) {
  std::string path = testsupport::freshFolder("sm") + "/file.bin";
  int handle = -2;
  EXPECT_EQ(SM_E_NO_ENTRY, sm_file_open(&handle, path.c_str(), SM_OPEN_READ, 511));
  EXPECT_EQ(-1, handle);
  ASSERT_EQ(SM_OK, sm_file_open(&handle, path.c_str(), SM_OPEN_READ_WRITE | SM_OPEN_CREATE, 511));
  int64_t count = 0;
  ASSERT_EQ(SM_OK, sm_file_write(&count, handle, "0123456789", 10));
  EXPECT_EQ(10, count);
  int64_t position = -5;
  ASSERT_EQ(SM_OK, sm_file_seek(&position, handle, 0, SM_SEEK_END));
  EXPECT_EQ(10, position);
  ASSERT_EQ(SM_OK, sm_file_seek(&position, handle, 4, SM_SEEK_SET));
  char bytes[8] = {};
  ASSERT_EQ(SM_OK, sm_file_read(&count, handle, bytes, 3));
  EXPECT_EQ(3, count);
  EXPECT_EQ("456", std::string(bytes, 3));
  ASSERT_EQ(SM_OK, sm_file_seek(&position, handle, -1, SM_SEEK_CUR));
  EXPECT_EQ(6, position);
  EXPECT_EQ(SM_OK, sm_file_close(handle));
  EXPECT_EQ(SM_OK, sm_file_close(handle));  // already free
  EXPECT_EQ(SM_E_BAD_HANDLE, sm_file_read(&count, handle, bytes, 1));
  EXPECT_EQ(SM_E_BAD_HANDLE, sm_file_close(64));
  EXPECT_EQ(SM_E_BAD_HANDLE, sm_file_read(&count, -1, bytes, 1));
  EXPECT_EQ(SM_E_ARGUMENT, sm_file_read(nullptr, 0, bytes, 1));
  EXPECT_EQ(SM_E_ACCESS, sm_file_open(&handle, path.c_str(),
                                      SM_OPEN_WRITE | SM_OPEN_CREATE | SM_OPEN_EXCLUSIVE, 511));
  EXPECT_EQ(SM_E_ARGUMENT, sm_file_open(&handle, std::string(255, 'x').c_str(), 0, 511));

  int64_t size = 0;
  ASSERT_EQ(SM_OK, sm_get_file_size(&size, path.c_str()));
  EXPECT_EQ(10, size);
  ASSERT_EQ(SM_OK, sm_truncate(path.c_str(), 3));
  ASSERT_EQ(SM_OK, sm_get_file_size(&size, path.c_str()));
  EXPECT_EQ(3, size);
  EXPECT_EQ(SM_E_SIZE_NO_PATH, sm_get_file_size(&size, (path + "x").c_str()));
  EXPECT_EQ(SM_E_NO_ENTRY, sm_truncate((path + "x").c_str(), 1));
}

TEST(StorageManager, The65thOpenFailsAndFailedOpensLeaveNoTrace) {
  std::string folder = testsupport::freshFolder("many");
  std::string path = folder + "/shared";
  writeFile(path, "x");
  int handle;
  // A failing open must not use up a handle or a path record.
  for (int i = 0; i < 100; ++i)
    ASSERT_EQ(
        SM_E_NO_ENTRY,
        sm_file_open(&handle, (folder + "/missing" + std::to_string(i)).c_str(), SM_OPEN_READ, 0));
  std::vector<int> handles;
  for (int i = 0; i < 64; ++i) {
    // 63 handles share one path record; one more path takes a second record.
    std::string which = i == 63 ? folder + "/other" : path;
    ASSERT_EQ(SM_OK, sm_file_open(&handle, which.c_str(), SM_OPEN_READ_WRITE | SM_OPEN_CREATE, 511))
        << i;
    handles.push_back(handle);
  }
  EXPECT_EQ(SM_E_TOO_MANY, sm_file_open(&handle, path.c_str(), SM_OPEN_READ, 0));
  for (int h : handles) EXPECT_EQ(SM_OK, sm_file_close(h));
}

TEST(StorageManager, RemovalWhileOpenFailsTheOpenHandles) {
  std::string folder = testsupport::freshFolder("removed");
  std::string path = folder + "/f";
  writeFile(path, "data");
  int a, b;
  ASSERT_EQ(SM_OK, sm_file_open(&a, path.c_str(), SM_OPEN_READ, 0));
  ASSERT_EQ(SM_OK, sm_file_open(&b, path.c_str(), SM_OPEN_READ, 0));
  ASSERT_EQ(SM_OK, sm_remove(path.c_str()));
  char byte;
  int64_t count;
  EXPECT_EQ(SM_E_FAILED, sm_file_read(&count, a, &byte, 1));
  EXPECT_EQ(SM_E_BAD_HANDLE, sm_file_read(&count, a, &byte, 1));  // the failure freed it
  // A file opened again under the removed path fails too, until the last handle closes.
  writeFile(path, "new");
  int c;
  ASSERT_EQ(SM_OK, sm_file_open(&c, path.c_str(), SM_OPEN_READ, 0));
  EXPECT_EQ(SM_E_FAILED, sm_file_read(&count, c, &byte, 1));
  EXPECT_EQ(SM_OK, sm_file_close(b));
  ASSERT_EQ(SM_OK, sm_file_open(&c, path.c_str(), SM_OPEN_READ, 0));
  EXPECT_EQ(SM_OK, sm_file_read(&count, c, &byte, 1));
  EXPECT_EQ('n', byte);
  EXPECT_EQ(SM_OK, sm_file_close(c));
}

TEST(StorageManager, RemovesTreesDepthFirstWithoutFollowingLinks) {
  std::string outside = testsupport::freshFolder("outside");
  writeFile(outside + "/keep", "k");
  std::string tree = testsupport::freshFolder("tree");
  ASSERT_EQ(SM_OK, sm_mkdir((tree + "/a").c_str(), 0));
  ASSERT_EQ(SM_OK, sm_mkdir((tree + "/a/b").c_str(), 0));
  EXPECT_EQ(SM_E_ACCESS, sm_mkdir((tree + "/a").c_str(), 0));
  writeFile(tree + "/a/b/deep", "d");
  writeFile(tree + "/top", "t");
  ASSERT_EQ(0, symlink(outside.c_str(), (tree + "/a/link").c_str()));
  int type = -1;
  ASSERT_EQ(SM_OK, sm_get_path_type(tree.c_str(), &type));
  EXPECT_EQ(SM_PATH_FOLDER, type);
  ASSERT_EQ(SM_OK, sm_get_path_type((tree + "/top").c_str(), &type));
  EXPECT_EQ(SM_PATH_FILE, type);
  ASSERT_EQ(0, mkfifo((tree + "/pipe").c_str(), 0600));
  ASSERT_EQ(SM_OK, sm_get_path_type((tree + "/pipe").c_str(), &type));
  EXPECT_EQ(SM_PATH_PIPE, type);
  EXPECT_EQ(SM_E_FAILED, sm_remove((tree + "/pipe").c_str()));  // neither file nor folder
  ASSERT_EQ(SM_OK, sm_rename((tree + "/top").c_str(), (tree + "/moved").c_str()));

  ASSERT_EQ(SM_OK, sm_remove(tree.c_str()));
  ASSERT_EQ(SM_OK, sm_get_path_type(tree.c_str(), &type));
  EXPECT_EQ(SM_PATH_NONE, type);
  EXPECT_TRUE(testsupport::exists(outside + "/keep"));
  EXPECT_EQ(SM_E_NO_ENTRY, sm_remove(tree.c_str()));
}

TEST(StorageManager, AProtectedEntryStopsTheDelete) {
  // Root may delete anything, so the check runs as an ordinary user.
  int status = testsupport::runAsUnprivilegedChild([] {
    std::string tree = "/tmp/sentrava-sm-" + std::to_string(getpid());
    ASSERT_EQ(SM_OK, sm_mkdir(tree.c_str(), 0));
    ASSERT_EQ(SM_OK, sm_mkdir((tree + "/locked").c_str(), 0));
    writeFile(tree + "/locked/file", "x");
    chmod((tree + "/locked").c_str(), 0500);
    EXPECT_EQ(SM_E_ACCESS, sm_remove(tree.c_str()));
    EXPECT_TRUE(testsupport::exists(tree + "/locked/file"));
    chmod((tree + "/locked").c_str(), 0700);
    EXPECT_EQ(SM_OK, sm_remove(tree.c_str()));
  });
  EXPECT_EQ(0, status);
}

TEST(StorageManager, ErrorsMapByMeaning) {
  EXPECT_EQ(SM_E_ACCESS, sm_map_error(EACCES));
  EXPECT_EQ(SM_E_ACCESS, sm_map_error(EEXIST));
  EXPECT_EQ(SM_E_ACCESS, sm_map_error(ENOTEMPTY));
  EXPECT_EQ(SM_E_NO_SPACE, sm_map_error(ENOSPC));
  EXPECT_EQ(SM_E_TOO_MANY, sm_map_error(EMFILE));
  EXPECT_EQ(SM_E_NO_ENTRY, sm_map_error(ENOENT));
  EXPECT_EQ(SM_E_NO_ENTRY, sm_map_error(EBADF));
  EXPECT_EQ(SM_E_FAILED, sm_map_error(EINVAL));
  EXPECT_EQ(SM_E_FAILED, sm_map_error(EIO));
}
