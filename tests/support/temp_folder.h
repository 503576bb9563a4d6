// A folder of one test's own under /tmp, made when the test starts and
// removed with everything in it when it ends: the tests that write files
// (the lock, the output writer, the store, the credentials) take one each,
// so that no two tests, and no two runs, meet in a folder.
#pragma once

#include <string>

class temp_folder {
public:
    // Makes /tmp/NAME-XXXXXX; made() says whether it could.
    explicit temp_folder(const char *name);
    // Removes what remove() has not.
    ~temp_folder();
    temp_folder(const temp_folder &) = delete;
    temp_folder &operator=(const temp_folder &) = delete;

    bool made() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // The path of NAME inside the folder.
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    // Removes the folder and all it holds, without following links out of
    // it; false if anything stayed.
    bool remove();

private:
    std::string path_;
};
