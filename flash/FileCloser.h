// Closes a CCeFile when the scope ends, whichever way it ends.
#pragma once

#include "archive/CCeFile.h"

class FileCloser {
public:
    explicit FileCloser(CCeFile& file) : file_(file) {}
    ~FileCloser() { file_.Close(); }
    FileCloser(const FileCloser&) = delete;
    FileCloser& operator=(const FileCloser&) = delete;

private:
    CCeFile& file_;
};
