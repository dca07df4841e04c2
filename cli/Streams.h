#pragma once

// Standard output and standard input as files the FTP component can open
// by name: get -o - and put -.

#include <string>
#include <thread>

namespace taviroftp {

// A pipe whose other end a thread copies to `outFd` as it comes, so that a
// download opened by name (and truncated on opening) goes to standard
// output as it is bound: a pipe, a terminal, or a file opened for appending.
class StandardOutputCopy {
public:
    explicit StandardOutputCopy(int outFd);
    ~StandardOutputCopy();
    StandardOutputCopy(const StandardOutputCopy&) = delete;
    StandardOutputCopy& operator=(const StandardOutputCopy&) = delete;

    // The name a download writes to; "" when no pipe could be made.
    const std::string& Path() const { return m_path; }
    // Waits until everything written has gone out; returns "" or what went
    // wrong. Once only.
    std::string Finish();

private:
    void Copy();

    int m_outFd;
    int m_readFd = -1;
    int m_writeFd = -1;
    std::string m_path;
    int m_error = 0; // written by the thread, read after the join
    std::thread m_thread;
};

// Standard input as a file of known size: a regular file by its own name,
// anything else (a pipe, a terminal) read to its end into an unnamed
// temporary file first, as an upload sends the size it measured at the
// start.
class StandardInputCopy {
public:
    explicit StandardInputCopy(int inFd);
    ~StandardInputCopy();
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;

    // The name an upload reads; "" when standard input could not be taken,
    // and then Error() says why.
    const std::string& Path() const { return m_path; }
    const std::string& Error() const { return m_error; }

private:
    int m_copyFd = -1;
    std::string m_path;
    std::string m_error;
};

} // namespace taviroftp
