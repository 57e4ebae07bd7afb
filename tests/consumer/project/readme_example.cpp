// A drawing built and saved, then opened again and read: the example of the README, which
// tests/consumer/run.sh checks is this file as it stands, builds and runs.
// Run as `readme_example drawing.xml` (or drawing.mem).
#include <iostream>
#include <memory>
#include <string>

#include "paradigms/shapes.h"        // generated from shapes.paradigm by pym_generate_paradigm()
#include "pym/core/data_network.h"   // DataNetwork, CreateBackendDataNetwork
#include "pym/core/pym_exception.h"  // pym_exception, the library's one exception type

// The file's extension chooses the backend (.mem, .xml, .zug); for any other there is
// none and the result is null.
std::unique_ptr<DataNetwork> network(const std::string& file) {
    std::unique_ptr<DataNetwork> dn(CreateBackendDataNetwork(file, &Shapes::descriptor, nullptr));
    if (!dn) throw pym_exception("no backend stores " + file);
    return dn;
}

void build(const std::string& file) {
    auto dn = network(file);
    // A new model: the file, the paradigm's name (the XML backend finds its DTD by it),
    // the root's class, and 2: a network deleted while open drops its model.
    dn->CreateNew(file, "Shapes", Shapes::Drawing::metaClass, 2);
    Shapes::Drawing drawing = Shapes::Drawing::Cast(dn->GetRootObject());
    drawing.title() = "example";
    Shapes::Group part = Shapes::Group::Create(drawing);
    part.label() = "part";
    Shapes::Circle sun = Shapes::Circle::Create(part);
    sun.name() = "sun";
    Shapes::Box box = Shapes::Box::Create(part);
    box.name() = "box";
    box.corners() = {0, 0, 4, 3};               // an Integer array; Real and Boolean arrays alike
    box.anchor() = sun;                         // a link
    Shapes::Group::Derive(drawing, part);       // a subtype of part, with its own sun and box
    Shapes::Group::Instantiate(drawing, part);  // an instance of part
    dn->CloseWithUpdate();                      // writes the file
}

void read(const std::string& file) {
    auto dn = network(file);
    dn->OpenExisting(file, "Shapes", 2);  // reads the file; 2 as above
    Shapes::Drawing drawing = Shapes::Drawing::Cast(dn->GetRootObject());
    std::cout << drawing.title().get() << ": " << drawing.Group().get().size() << " groups\n";
    dn->CloseNoUpdate();  // closed without writing
}

int main(int argc, char** argv) {
    const std::string file = argc > 1 ? argv[1] : "drawing.xml";
    Shapes::InitializeLocal();  // the meta-model in memory, without a Backplane
    try {
        build(file);
        read(file);
    } catch (const pym_exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
