// TestBackplane: starts test_backplane_server in a fresh temporary folder on an
// ephemeral loopback port, waits for its configuration file, and stops it by pid
// when destroyed. Used by the Backplane-layer, wire and end-to-end tests.
//
//   TestBackplane::Options o;
//   o.paradigmFiles = {PARADIGM_DIR "/glyn.paradigm"};
//   o.notifications = {"Doc,1.0,-,7,0,0"};       // name,version,remarks,id,keepAlive,value[,delayMs]
//   TestBackplane bp(o);
//   setenv("ZARN_CONFIG_FILE_PATH", bp.folder().c_str(), 1);
//   ...
//   EXPECT_EQ(bp.countRequests("Backplane", "loginManager"), 0);
//
// The server's folder holds: backplane_server_url.config; requests.log (one line per
// request received); document_<id>.cdr (served by fetchDocument, an encapsulation of a
// ZARN::Document, see document_cdr.h); published_<n>.cdr and published_<n>.txt (the
// n-th published document and its summary); published_count; server.err.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "idl/zarn.h"

class TestBackplane {
public:
    struct Options {
        std::vector<std::string> paradigmFiles;  // description files to serve
        std::string feed = "Feed";
        std::string sink = "Sink";
        std::vector<std::string> notifications;  // sent in order after subscribe
        std::string scriptFile;                  // or a script file, one notification a line
        bool wrongBackplane = false;             // serve a feed under ZARN/BACKPLANE
        bool oneRoleAssociations = false;        // associations list one role only
        bool refusePublish = false;              // the sink raises InvalidSession on publish
        // A publish the server takes in and never answers: "die" ends the server there
        // (status 3), "hang" leaves the call waiting until the server is stopped.
        std::string publishFault;
        std::vector<std::string> extraArguments;
    };

    explicit TestBackplane(const Options& options);
    TestBackplane(const TestBackplane&) = delete;
    TestBackplane& operator=(const TestBackplane&) = delete;
    ~TestBackplane();

    // The server's folder: it holds backplane_server_url.config.
    const std::string& folder() const { return folder_; }
    // "127.0.0.1:<port>", the first line of the configuration file.
    const std::string& address() const { return address_; }
    pid_t pid() const { return pid_; }

    // Stores a document the feed serves for fetchDocument(id).
    void putDocument(std::int32_t id, const ZARN::Document& doc) const;

    // Every request received so far, one "label operation" a line, in arrival order.
    // Labels: "Backplane", "Feed:<name>", "Sink:<name>", "Diagram:<P>:<name>",
    // "Class:<P>:<name>", "Attrib:<P>:<class>.<name>", "Composition:<P>:<parent>/<child>",
    // "CompositionParentRole:<P>:<name>", "CompositionChildRole:<P>:<name>",
    // "Association:<P>:<name>", "AssociationRole:<P>:<name>".
    std::vector<std::string> requests() const;
    // Requests whose label starts with the prefix and whose operation is `operation`
    // (an empty operation matches any).
    int countRequests(const std::string& labelPrefix, const std::string& operation) const;

    int publishedCount() const;
    // Waits up to the bound for at least n published documents; false on time-out.
    bool waitForPublished(int n, int timeoutMs) const;
    // The n-th published document (from 1); the caller owns it.
    ZARN::Document* published(int n) const;
    std::string publishedSummary(int n) const;

    // Stops the server now (the destructor does it otherwise).
    void stop();

private:
    std::string folder_;
    std::string address_;
    pid_t pid_ = -1;
};

// Creates a fresh temporary folder and returns its path; removes it on destruction.
class TempFolder {
public:
    TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
