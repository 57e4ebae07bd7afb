// The consumer test's program, built against the installed Pym package: it builds a drawing
// of its own Shapes paradigm (every attribute kind, arrays included, and groups derived
// from and instantiated of an archetype), saves it as a MEM file and as an XML file, opens
// both again and compares each with the drawing as built; then does the same for a small
// VANTOR model as XML, whose DTD the installed paradigms library carries. Prints what
// differs and exits with 1 on any difference or failure. Run in an empty working folder.
#include <algorithm>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "paradigms/shapes.h"
#include "paradigms/vantor.h"
#include "pym/core/data_network.h"
#include "pym/core/pym_exception.h"

namespace {

struct Closer {
    void operator()(DataNetwork* dn) const noexcept(false) { delete dn; }
};
using Network = std::unique_ptr<DataNetwork, Closer>;

// A network of the backend that the file's extension names.
Network open(const std::string& file, ParadigmDescriptor* paradigm) {
    Network dn(CreateBackendDataNetwork(file, paradigm, nullptr));
    if (!dn) throw pym_exception("no backend for " + file);
    return dn;
}

std::string className(const Object& o) { return Uml::Class::Cast(o.impl->type()).name().get(); }

template <class T>
std::string list(const std::vector<T>& items) {
    std::string out;
    for (const T& v : items) {
        if constexpr (std::is_same_v<T, bool>) out += v ? "true;" : "false;";
        else if constexpr (std::is_same_v<T, std::string>) out += v + ";";
        else out += std::to_string(v) + ";";
    }
    return out;
}

// How an object stands to its archetype: "-" without one, else "subtype of <name>" or
// "instance of <name>".
std::string archetypeOf(const Object& o, const std::string& archetypeName) {
    if (o.archetype().isNull()) return "-";
    return (o.impl->isSubtype() ? "subtype of " : "instance of ") + archetypeName;
}

std::string names(const std::set<Shapes::Shape>& shapes) {
    std::vector<std::string> n;
    for (const auto& s : shapes) n.push_back(s.name().get());
    std::sort(n.begin(), n.end());
    std::string out;
    for (const auto& s : n) out += (out.empty() ? "" : ",") + s;
    return "[" + out + "]";
}

// The drawing as sorted lines, one per object, naming peers by their names: ids and the
// order of children are the backends' own.
std::vector<std::string> dump(const Object& root) {
    std::vector<std::string> lines;
    Shapes::Drawing d = Shapes::Drawing::Cast(root);
    lines.push_back("drawing title=" + d.title().get());
    std::vector<std::pair<Shapes::Group, std::string>> todo;
    for (const auto& g : d.Group().get()) todo.emplace_back(g, "/" + g.label().get());
    while (!todo.empty()) {
        auto [g, path] = todo.back();
        todo.pop_back();
        Shapes::Group arch = Shapes::Group::Cast(g.archetype());
        lines.push_back("group " + path + " " + archetypeOf(g, arch.isNull() ? "" : arch.label().get()));
        for (const auto& sub : g.Group_children().get()) todo.emplace_back(sub, path + "/" + sub.label().get());
        for (const auto& s : g.Shape().get()) {
            Shapes::Shape anchor = s.anchor().get();
            std::string l = "shape " + path + "/" + s.name().get() + " " + className(s) +
                            " visible=" + (s.visible().get() ? "true" : "false") +
                            " anchor=" + (anchor.isNull() ? "-" : anchor.name().get()) +
                            " anchored=" + names(s.anchored().get()) + " to=" + names(s.to().get()) +
                            " from=" + names(s.from().get()) + " archetype=" +
                            archetypeOf(s, s.archetype().isNull() ? "" : Shapes::Shape::Cast(s.archetype()).name().get());
            if (className(s) == "Circle") l += " radius=" + std::to_string(Shapes::Circle::Cast(s).radius().get());
            if (className(s) == "Box") {
                Shapes::Box b = Shapes::Box::Cast(s);
                l += " width=" + std::to_string(b.width().get()) + " tags=";
                l += list(b.tags().get()) + " corners=" + list(b.corners().get()) +
                     " weights=" + list(b.weights().get()) + " checks=" + list(b.checks().get());
            }
            lines.push_back(l);
        }
        for (const auto& w : g.Wire().get())
            lines.push_back("wire " + path + " " + w.from_end().get().name().get() + "->" +
                            w.to_end().get().name().get() + " style=" + w.style().get());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

void build(const Object& root) {
    Shapes::Drawing d = Shapes::Drawing::Cast(root);
    d.title() = "Consumer <&> \"drawing\"";
    Shapes::Group top = Shapes::Group::Create(d);
    top.label() = "top";
    Shapes::Group inner = Shapes::Group::Create(top, Shapes::Group::role_Group);
    inner.label() = "inner";
    Shapes::Circle sun = Shapes::Circle::Create(top);
    sun.name() = "sun";
    sun.radius() = 42;
    Shapes::Circle moon = Shapes::Circle::Create(inner);
    moon.name() = "moon";  // radius left at its default, visibility unset
    sun.visible() = true;
    Shapes::Box box = Shapes::Box::Create(top);
    box.name() = "box";
    box.width() = 2.5;
    box.visible() = false;
    box.tags() = std::vector<std::string>{"a;b", "c\\d", ""};
    moon.anchor() = sun;
    box.anchor() = sun;
    box.corners() = {3, -1, 3};
    box.weights() = {2.5, 0.5, 2.5};  // ordered: stored as the set 0.5, 2.5
    box.checks() = {true, false, true};
    Shapes::Wire w = Shapes::Wire::Create(top);
    w.from_end() = sun;
    w.to_end() = box;
    w.style() = "dashed";

    // An archetype and two copies of it: each copy holds its own copy of the archetype's
    // shapes and wire, which read the archetype's values until they are given their own.
    Shapes::Group part = Shapes::Group::Create(d);
    part.label() = "part";
    Shapes::Circle dot = Shapes::Circle::Create(part);
    dot.name() = "dot";
    Shapes::Box frame = Shapes::Box::Create(part);
    frame.name() = "frame";
    frame.corners() = {0, 0, 4, 3};
    Shapes::Wire link = Shapes::Wire::Create(part);
    link.from_end() = dot;
    link.to_end() = frame;
    Shapes::Group variant = Shapes::Group::Derive(d, part);
    variant.label() = "variant";
    Shapes::Group use = Shapes::Group::Instantiate(d, part);
    use.label() = "use";
    for (const auto& s : variant.Shape().get())
        if (s.name().get() == "dot") Shapes::Circle::Cast(s).radius() = 11;  // its own value
    dot.radius() = 9;                    // reaches the instance's dot, not the variant's
    frame.checks() = {false};            // reaches both copies' frames
    bool refused = false;
    try {
        Shapes::Group::Derive(d, Shapes::Group());
    } catch (const pym_exception&) {
        refused = true;
    }
    if (!refused) throw pym_exception("deriving from the null object was not refused");
}

int compare(const std::string& what, const std::vector<std::string>& expected, const std::vector<std::string>& got) {
    if (expected == got) {
        std::cout << what << ": as built (" << got.size() << " lines)\n";
        return 0;
    }
    std::cout << what << " differs from the drawing as built.\nexpected:\n";
    for (const auto& l : expected) std::cout << "  " << l << "\n";
    std::cout << "got:\n";
    for (const auto& l : got) std::cout << "  " << l << "\n";
    return 1;
}

// The README's example, as it stands there; the file is read back here.
int readmeExample() {
    Shapes::InitializeLocal();  // the meta-model in memory, without a Backplane
    DataNetwork* dn = CreateBackendDataNetwork("drawing.xml", &Shapes::descriptor, nullptr);
    dn->CreateNew("drawing.xml", "Shapes", Shapes::Drawing::metaClass, 0);  // or drawing.mem
    Shapes::Drawing drawing = Shapes::Drawing::Cast(dn->GetRootObject());
    Shapes::Group part = Shapes::Group::Create(drawing);
    part.label() = "part";
    Shapes::Circle sun = Shapes::Circle::Create(part);
    sun.name() = "sun";
    Shapes::Box box = Shapes::Box::Create(part);
    box.name() = "box";
    box.corners() = {0, 0, 4, 3};               // an Integer array; Real and Boolean arrays alike
    Shapes::Group::Derive(drawing, part);       // a subtype of part, with its own sun and box
    Shapes::Group::Instantiate(drawing, part);  // an instance of part
    dn->CloseWithUpdate();                      // writes drawing.xml
    delete dn;

    Network back = open("drawing.xml", &Shapes::descriptor);
    back->OpenExisting("drawing.xml", "", 2);
    std::vector<std::string> got = dump(back->GetRootObject());
    back->CloseNoUpdate();
    return compare("the README's drawing.xml",
                   {"drawing title=", "group /part -", "group /part instance of part", "group /part subtype of part",
                    "shape /part/box Box visible=false anchor=- anchored=[] to=[] from=[] archetype=- width=0.000000 "
                    "tags= corners=0;0;4;3; weights= checks=",
                    "shape /part/box Box visible=false anchor=- anchored=[] to=[] from=[] archetype=instance of box "
                    "width=0.000000 tags= corners=0;0;4;3; weights= checks=",
                    "shape /part/box Box visible=false anchor=- anchored=[] to=[] from=[] archetype=subtype of box "
                    "width=0.000000 tags= corners=0;0;4;3; weights= checks=",
                    "shape /part/sun Circle visible=false anchor=- anchored=[] to=[] from=[] archetype=- radius=1",
                    "shape /part/sun Circle visible=false anchor=- anchored=[] to=[] from=[] archetype=instance of sun "
                    "radius=1",
                    "shape /part/sun Circle visible=false anchor=- anchored=[] to=[] from=[] archetype=subtype of sun "
                    "radius=1"},
                   got);
}

int shapesRoundTrip() {
    Shapes::InitializeLocal();
    std::vector<std::string> expected;
    for (const std::string file : {"drawing.mem", "drawing.xml"}) {
        Network dn = open(file, &Shapes::descriptor);
        dn->CreateNew(file, "Shapes", Shapes::Drawing::metaClass, 0);
        build(dn->GetRootObject());
        std::vector<std::string> built = dump(dn->GetRootObject());
        if (expected.empty()) expected = built;
        if (int rc = compare(file + " before saving", expected, built)) return rc;
        dn->CloseWithUpdate();
    }
    int failures = 0;
    for (const std::string file : {"drawing.mem", "drawing.xml"}) {
        Network dn = open(file, &Shapes::descriptor);
        dn->OpenExisting(file, "", 2);
        failures += compare(file + " reopened", expected, dump(dn->GetRootObject()));
        dn->CloseNoUpdate();
    }
    return failures ? 1 : 0;
}

int vantorRoundTrip() {
    VANTOR::InitializeLocal();
    {
        Network dn = open("system.xml", &VANTOR::descriptor);
        dn->CreateNew("system.xml", "VANTOR", VANTOR::VantorSystem::metaClass, 0);
        VANTOR::VantorSystem sys = VANTOR::VantorSystem::Cast(dn->GetRootObject());
        sys.SystemName() = "S";
        VANTOR::Space space = VANTOR::Space::Create(sys);
        VANTOR::Element e = VANTOR::Element::Create(space);
        e.name() = "e1";
        dn->CloseWithUpdate();
    }
    Network dn = open("system.xml", &VANTOR::descriptor);
    dn->OpenExisting("system.xml", "", 2);
    VANTOR::VantorSystem sys = VANTOR::VantorSystem::Cast(dn->GetRootObject());
    std::string got = sys.SystemName().get();
    for (const auto& child : sys.VantorBase().get())
        for (const auto& e : VANTOR::Space::Cast(child).Element().get()) got += "/" + e.name().get();
    dn->CloseNoUpdate();
    std::cout << "system.xml reopened: " << got << "\n";
    return got == "S/e1" ? 0 : 1;
}

}  // namespace

int main() {
    try {
        int rc = readmeExample();
        rc |= shapesRoundTrip();
        rc |= vantorRoundTrip();
        std::cout << (rc ? "FAILED\n" : "OK\n");
        return rc;
    } catch (const std::exception& e) {
        std::cout << "FAILED: " << e.what() << "\n";
        return 1;
    }
}
