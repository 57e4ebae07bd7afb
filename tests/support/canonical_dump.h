// The canonical dump of a model: one text for a whole tree (classes, attribute values of
// every kind, children in order per role, links by role, archetype, derived and instance
// relations) with object ids replaced by paths, so that "the same model" reads as the same
// text in every backend. Used by every backend's tests and by the end-to-end tests.
//
//   EXPECT_EQ(CanonicalDump(memNetwork), CanonicalDump(xmlNetwork));
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pym/core/data_network.h"
#include "pym/core/object.h"

// Paths: the root is "root"; a child is "<parent path>/<child role access name>[i]", i
// counting from 0 in the backend's order under that role. Objects outside the tree are
// "?1", "?2", ... in order of first mention. Non-persistent values are marked "~".
struct DumpOptions {
    // Non-persistent values live in the network, not in files: leave them out to compare
    // a model with what a file gives back.
    bool nonPersistent = true;
    // Names objects outside the tree instead of "?1", "?2", ...: to compare subtrees of one
    // model that refer to the same outside objects.
    std::function<std::string(const Object&)> outsideName;
    // Orders the children under each role by their content (class, values, children; the
    // backend's order among equal ones), not by the backend's order: to compare backends that
    // order children differently. Equal objects are then told apart by their places, links,
    // archetypes and copies where those differ.
    bool childrenByContent = false;
    // Lists, under a role whose association has an association class, the link objects
    // (mode 2) instead of the peers reached through them (mode 0); the link objects' ends
    // still show the peers. A link object that has one end so far is then shown with the end
    // it has; read through (mode 0), every backend passes over it, so it would not show.
    bool linkObjectsOfClassRoles = false;
    // Attributes ("Class.name", by the class that owns them) the dump leaves out, and
    // childrenByContent does not order by: values a backend sets as it likes.
    std::vector<std::string> attributesLeftOut;

    // As a file keeps the model: without the non-persistent values.
    static DumpOptions AsStored() {
        DumpOptions o;
        o.nonPersistent = false;
        return o;
    }
};
std::string CanonicalDump(const Object& root, const DumpOptions& options = {});
// The objects of the tree in the order the dump lists them, each with its path there: to
// find "the same object" in models of different backends.
std::vector<std::pair<std::string, Object>> CanonicalPaths(const Object& root, const DumpOptions& options = {});
// "(closed)" for a network without a model.
std::string CanonicalDump(DataNetwork& network, const DumpOptions& options = {});
