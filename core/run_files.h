#pragma once
// The files one run of saves has written (an acquisition series, a script, a guider series), and
// the names its numbered saves may take. A run never saves over a file it did not write itself:
// a numbered name that holds an older file moves on to the next free number, and a name without
// a number moves the older file aside first. Nothing here asks anything: the threads that save
// run unattended, so the run says what it did instead. Qt-free.
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>

class RunFiles
{
public:
    // The name of frame number n in a numbered series.
    using NameOfNumber = std::function<std::string(int)>;

    // True when the run may write `path`: nothing is there, or the file there is one this run
    // wrote (however the name is spelt: links, "..", another hard link).
    bool MayWrite(const std::string &path) const;
    // Records the file now at `path` as written by this run (after each successful save: a
    // replaced file is a new file).
    void Wrote(const std::string &path);

    // The number a numbered save of `number` takes: `number` itself when the run may write its
    // name, else the next number whose name it may write; none when every number up to INT_MAX
    // is taken.
    std::optional<int> FreeNumber(int number, const NameOfNumber &nameOf) const;

    // Before a save under a name without a number: a file at `path` that this run did not write
    // is renamed to "<name>~<k>.<extension>" with the first free k, so the save does not replace
    // it. Returns that new name; empty when nothing had to move. `failed` is set when the file
    // was in the way but could not be moved (the save must not go on then).
    std::string MoveAside(const std::string &path, bool &failed) const;

private:
    std::set<std::pair<unsigned long long, unsigned long long>> written_; // device, inode
};

// What the run tells the observer when a numbered name was taken by an older file:
// "Image_3.kvr exists; saved as Image_7.kvr" (file-name parts only).
std::string MovedNumberNote(const std::string &taken, const std::string &used);
// What it tells when a file was moved aside: "Flat.fit existed; it was kept as Flat~1.fit".
std::string MovedAsideNote(const std::string &path, const std::string &keptAs);
