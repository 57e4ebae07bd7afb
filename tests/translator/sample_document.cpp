/*
 * Builds the sample GLYN model, packs it with definition files into a ZARN::Document, and turns a
 * document back into readable text. MakeDocument wraps the root's data network into element 0 and
 * copies each attachment's bytes into one more unstructured element after it. ShowDocument goes
 * the other way: it unwraps each GLYN or VANTOR structured element into a fresh network of its
 * own, describes that network, and then closes it without update. Wrapping and unwrapping go
 * through PymCORBA, so BindGlyn or BindBoth must run before either.
 */
#include "tests/translator/sample_document.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>

#include "paradigms/vantor.h"
#include "pym/corba/pymcorba.h"
#include "pym/corba/unwrap.h"
#include "pym/corba/wire_ids.h"
#include "pym/corba/wrap.h"
#include "pym/mem/static_data_network.h"
#include "translator/model_text.h"

namespace sample {

namespace {

// Creates a child of type T under `parent` and names it; the returned handle refers to the new
// object.
template <class T>
T named(const Object& parent, const std::string& name) {
    T m = T::Create(parent);
    m.name() = name;
    return m;
}

void addConstraint(const GLYN::Base& parent, const std::string& name, const std::string& expression) {
    GLYN::Constraint c = named<GLYN::Constraint>(parent, name);
    c.Expression() = expression;
}

// Gives the definition-file lines of parameter `id`, with no Unit line when `unit` is empty; e.g.
// param(2, "Motor_tau", 2, "s") gives three lines setting Name 'Motor_tau', Unit 's' and
// DefaultValue 2 of Parameter(2).
std::string param(int id, const std::string& name, int value, const std::string& unit = "") {
    std::string s = "Definition.Parameter(" + std::to_string(id) + ").Name = '" + name + "';\n";
    if (!unit.empty()) s += "Definition.Parameter(" + std::to_string(id) + ").Unit = '" + unit + "';\n";
    return s + "Definition.Parameter(" + std::to_string(id) + ").DefaultValue = " + std::to_string(value) + ";\n";
}

}  // namespace

void BuildSampleGlyn(const GLYN::RootFolder& root) {
    root.name() = "Sample";
    GLYN::SignalFlow flow = named<GLYN::SignalFlow>(root, "Signals");

    GLYN::Compound plant = named<GLYN::Compound>(flow, "Plant");
    named<GLYN::InputPort>(plant, "u");
    named<GLYN::OutputPort>(plant, "y");
    addConstraint(plant, "settle", "time(y) < 2.0");
    GLYN::Primitive motor = named<GLYN::Primitive>(plant, "Motor");
    motor.DefFile() = "motor.m";
    addConstraint(motor, "limit", "gain <= 10");
    named<GLYN::Primitive>(plant, "Sensor");

    GLYN::Alternative controller = named<GLYN::Alternative>(flow, "Controller");
    named<GLYN::Primitive>(controller, "PI");
    GLYN::Primitive pid = named<GLYN::Primitive>(controller, "PID");
    pid.DefFile() = "notes.txt";  // no ".m": PID_definition.m is looked for (there is none)

    // A nested project is not part of the design space.
    GLYN::RootFolder archive = named<GLYN::RootFolder>(root, "Archive");
    GLYN::SignalFlow old = named<GLYN::SignalFlow>(archive, "Old signals");
    named<GLYN::Primitive>(old, "Obsolete");
}

std::vector<Attachment> SampleAttachments() {
    // motor.m opens with a line ending in a carriage return, which ShowDocument drops when
    // printing; Sensor's second parameter has the negative default -1.
    return {
        {"motor.m", "% Motor parameters, written on another system\r\n" + param(1, "Motor_gain", 5, "V/rad") +
                        param(2, "Motor_tau", 2, "s")},
        {"Sensor_definition.m", param(1, "Sensor.gain", 5) + param(2, "offset", -1) +
                                    "Definition.Input(1).Name = 'raw';\nDefinition.Input(1).Size = [1 2];\n"},
        {"PI_definition.m", param(1, "PI_kp", 3) + param(2, "PI_ki", 1) + param(3, "gain", 2)},
    };
}

void BindGlyn() {
    // The paradigm is initialised over PymCORBA before its descriptor's initialiser runs.
    PymCORBA::Initialize("GLYN", "1.0");
    GLYN::descriptor.initialiser();
}

void BindBoth() {
    BindGlyn();
    // BindBoth binds GLYN first, then VANTOR, in the same order.
    PymCORBA::Initialize("VANTOR", "1.0");
    VANTOR::descriptor.initialiser();
}

ZARN::Document* MakeDocument(const GLYN::RootFolder& root, const std::vector<Attachment>& attachments) {
    // The document is held in a unique_ptr so that a throw while wrapping frees it; ownership
    // passes to the caller only at the end.
    std::unique_ptr<ZARN::Document> doc(new ZARN::Document);
    // Element 0 is the structured element and elements 1..n are the attachments in order; e.g.
    // three attachments give length 4.
    doc->documents.length(static_cast<CORBA::ULong>(1 + attachments.size()));
    ZARN::StructuredElement se;
    se.paradigm.name = "GLYN";
    se.paradigm.version = "1.0";
    PymCORBA::WrapDataNetwork(root, se.data);
    se.data.tId = PymCORBA::DiagramTypeGUID();
    doc->documents[0].sElem(se);
    for (size_t i = 0; i < attachments.size(); ++i) {
        ZARN::UnstructuredElement ue;
        ue.name.name = attachments[i].first.c_str();
        ue.name.version = "";
        const std::string& bytes = attachments[i].second;
        // The declared size and the sequence length are both the byte count; an empty attachment
        // gives a zero-length sequence and no copy.
        ue.data.size = static_cast<CORBA::ULong>(bytes.size());
        ue.data.data.length(static_cast<CORBA::ULong>(bytes.size()));
        if (!bytes.empty()) std::memcpy(ue.data.data.get_buffer(), bytes.data(), bytes.size());
        doc->documents[static_cast<CORBA::ULong>(i + 1)].usElem(ue);
    }
    return doc.release();
}

void UnwrapInto(const ZARN::StructuredElement& se, StaticDataNetwork& net, const Object& diagram) {
    Object root = net.GetRootObject();
    // The root object's own attributes come from the first wire object whose id matches the
    // root's; when none matches, the root keeps its attributes.
    const std::uint32_t rootWire = se.data.root.id;
    for (CORBA::ULong k = 0; k < se.data.objects.length(); ++k)
        if (se.data.objects[k].id.id == rootWire) {
            PymCORBA::UnwrapAttributes(root, se.data.objects[k]);
            break;
        }
    // The wire tables are cleared on both sides of the unwrap, so each unwrap starts and ends with
    // them empty.
    PymCORBA::ClearWireTables();
    PymCORBA::UnwrapDataNetwork(&net, diagram, se.data.objects, root, rootWire);
    PymCORBA::ClearWireTables();
}

namespace {

// An attachment's first lines, each after "  | ", a carriage return before the line feed
// dropped and other control bytes written as \xNN, so that the published values can be
// traced to the definition files they came from.
void showAttachmentText(std::ostream& out, const ZARN::DataBlob& blob) {
    constexpr int kLines = 20;
    const CORBA::ULong n = blob.data.length();
    std::string line;
    int shown = 0, more = 0;
    // Drops a trailing carriage return, then prints the line while fewer than 20 are shown and
    // only counts it after that.
    auto flush = [&] {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (shown < kLines) {
            out << "  | " << line << "\n";
            ++shown;
        } else {
            ++more;
        }
        line.clear();
    };
    for (CORBA::ULong k = 0; k < n; ++k) {
        const unsigned char c = static_cast<unsigned char>(blob.data[k]);
        if (c == '\n') {
            flush();
        } else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7f) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            line += hex;
        } else {
            line.push_back(static_cast<char>(c));
        }
    }
    // A last line without a closing line feed is still shown; text ending in a line feed adds no
    // empty line.
    if (!line.empty()) flush();
    // E.g. 25 lines print 20 and "... (5 more lines)".
    if (more > 0) out << "  | ... (" << more << " more lines)\n";
}

}  // namespace

std::string ShowDocument(const ZARN::Document& doc) {
    std::ostringstream out;
    for (CORBA::ULong i = 0; i < doc.documents.length(); ++i) {
        const ZARN::DocumentElement& e = doc.documents[i];
        if (e._d() == ZARN::unstructElem) {
            out << "attachment " << e.usElem().name.name.in() << " (" << e.usElem().data.data.length()
                << " bytes)\n";
            showAttachmentText(out, e.usElem().data);
            continue;
        }
        const ZARN::StructuredElement& se = e.sElem();
        const std::string paradigm = se.paradigm.name.in();
        out << "structured element " << paradigm << " " << se.paradigm.version.in() << ", "
            << se.data.objects.length() << " objects\n";
        ParadigmDescriptor* desc = paradigm == "VANTOR" ? &VANTOR::descriptor
                                   : paradigm == "GLYN" ? &GLYN::descriptor
                                                        : nullptr;
        // A structured element of any other paradigm gets only its header line.
        if (!desc) continue;
        // The root class must match the chosen descriptor for CreateNew.
        const Object& rootClass = paradigm == "VANTOR" ? static_cast<const Object&>(VANTOR::VantorSystem::metaClass)
                                                       : static_cast<const Object&>(GLYN::RootFolder::metaClass);
        StaticDataNetwork net(desc);
        net.CreateNew("___show.mem", "", rootClass, 2);
        UnwrapInto(se, net, *desc->diagram);
        Object root = net.GetRootObject();
        out << (paradigm == "VANTOR" ? DescribeVantor(root) : DescribeGlyn(root));
        // The root handle is dropped before the network closes, so no handle outlives it.
        root = Object();
        net.CloseNoUpdate();
    }
    return out.str();
}

}  // namespace sample
