// The differential tester itself: a seed means one program everywhere, programs read back
// from their printed form, and faults planted in a backend are reported, shrunk to the
// shortest program, and caught when they crash or hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "pym/mem/static_data_network.h"
#include "tests/diff/diff_runner.h"
#include "tests/support/test_paradigm.h"

using namespace difftest;

// Pins the generator at two levels, its raw output and the printed form of a four-step program
// from seed 1, so any change to Prng, GenerateProgram or FormatProgram shows here. A printed step
// is an operation name, a colon and four comma-separated numbers; steps are separated by spaces.
TEST(DiffProgram, ASeedGivesTheSameProgramOnEveryMachine) {
    // SplitMix64's published first output for seed 0.
    EXPECT_EQ(Prng(0).next(), 0xe220a8397b1dcdafULL);
    // The replay's seeds name these programs; a change of the generator changes what CI runs.
    EXPECT_EQ(FormatProgram(GenerateProgram(1, 4)),
              "end:3203108257,4170425070,1908508304,1908102360 value:3768183916,2246556431,1226250462,3410189454 "
              "value:2600260685,1953943434,2276671958,1872457134 value:2771691174,3501904090,2927900566,3798145079");
}

TEST(DiffProgram, MaskedOperationsAreNeverDrawn) {
    // One bit per Op, with only Create and Move set; the same mask is applied to generated and to
    // decoded programs.
    const std::uint32_t ops = (1u << unsigned(Op::Create)) | (1u << unsigned(Op::Move));
    for (const Step& s : GenerateProgram(9, 300, ops)) EXPECT_TRUE(s.op == Op::Create || s.op == Op::Move);
    // Eleven bytes at five per step, an operation byte and four operand bytes, make two whole
    // steps and one leftover byte, the 9.
    const std::uint8_t bytes[] = {unsigned(Op::Detach), 1, 2, 3, 4, unsigned(Op::Move), 5, 6, 7, 8, 9};
    Program p = DecodeProgram(bytes, sizeof bytes, ops);
    ASSERT_EQ(p.size(), 2u);  // the one-byte tail is dropped
    // The first step's operation byte names Detach, which the mask excludes, and it decodes as
    // Create, an allowed operation, rather than being dropped.
    EXPECT_EQ(p[0].op, Op::Create);
    // The second step keeps Move and takes bytes 5, 6, 7 and 8 as its operands.
    EXPECT_EQ(p[1], (Step{Op::Move, 5, 6, 7, 8}));
}

TEST(DiffProgram, PrintedProgramsReadBack) {
    Program p = GenerateProgram(77, 50);
    EXPECT_EQ(ParseProgram(FormatProgram(p)), p);
    // The encoding uses the same five bytes per step that DecodeProgram reads, so a program of n
    // steps gives 5n bytes.
    std::string bytes = EncodeProgram(p);
    EXPECT_EQ(bytes.size(), 5 * p.size());
    // A bare operation name, an unknown operation, three operands, a wrong separator and a
    // non-number must each raise invalid_argument.
    for (const char* bad : {"create", "nosuch:1,2,3,4", "move:1,2,3", "move:1;2,3,4", "move:x,2,3,4"})
        EXPECT_THROW(ParseProgram(bad), std::invalid_argument) << bad;
}

namespace {

// An in-memory backend of Tp with a fault planted in its file round trip.
enum class Plant { None, LosesTheModel, Aborts, Hangs };

// A memory network of Tp over a file of its own, sound in create and in every edit; only
// saveAndReopen carries the planted fault, so a failure can only appear at a save and reopen step.
class PlantedBackend final : public Backend {
public:
    PlantedBackend(std::string name, std::string path, Plant plant)
        : name_(std::move(name)), path_(std::move(path)), plant_(plant) {}
    ~PlantedBackend() override { close(); }
    const std::string& name() const override { return name_; }
    void create() override {
        dn_ = new StaticDataNetwork(&Tp::descriptor);
        dn_->CreateNew(path_, "Tp", Tp::Folder::metaClass, 2);
    }
    DataNetwork& network() override { return *dn_; }
    void saveAndReopen() override {
        // std::abort raises SIGABRT, reported below as signal 6. Under Hangs, pause blocks until a
        // signal arrives, and the loop blocks again after any signal that does not kill the
        // process, so only the child's time limit ends it.
        if (plant_ == Plant::Aborts) std::abort();
        while (plant_ == Plant::Hangs) ::pause();
        dn_->SaveAs(path_);
        close();
        // The file is written, but the network is then replaced by a newly created empty model
        // instead of the opened file, so after this step the planted backend's dump lacks whatever
        // the program made.
        if (plant_ == Plant::LosesTheModel) return create();
        dn_ = new StaticDataNetwork(&Tp::descriptor);
        dn_->OpenExisting(path_, "Tp", 2);
    }
    void close() override {
        // Unlike FileBackend's close, nothing is caught here; dn_ is reset to null, so the
        // destructor's close after an explicit close does nothing.
        if (!dn_) return;
        dn_->CloseNoUpdate();
        delete dn_;
        dn_ = nullptr;
    }

private:
    std::string name_, path_;
    Plant plant_;
    DataNetwork* dn_ = nullptr;
};

// Two backends, one sound and one carrying the plant, so any failure reported is the planted
// one's, and its name "planted" appears in the outcome's kind. keepClassHandles is set, so
// createChild receives class handles that live as long as the process.
Suite PlantedSuite(Plant plant) {
    Suite s;
    s.name = "planted";
    s.initialize = [] { Tp::Initialize(); };
    s.keepClassHandles = true;
    // The plant is captured by value; the two backends write a.mem and b.mem under the run's
    // folder.
    s.make = [plant](const std::string& dir) {
        std::vector<std::unique_ptr<Backend>> out;
        out.push_back(std::make_unique<PlantedBackend>("sound", dir + "/a.mem", Plant::None));
        out.push_back(std::make_unique<PlantedBackend>("planted", dir + "/b.mem", plant));
        return out;
    };
    return s;
}

// A program whose only save and reopen comes late, after many edits.
Program LateSave() {
    // The mask clears only the SaveReopen bit, so none of the 40 generated steps saves; the
    // appended step makes 41, with the only save at index 40.
    Program p = GenerateProgram(5, 40, ~(1u << unsigned(Op::SaveReopen)));
    p.push_back(Step{Op::SaveReopen});
    return p;
}

}  // namespace

TEST(DiffRunner, TwoSoundBackendsAgree) {
    Suite s = PlantedSuite(Plant::None);
    // A passing run records one trace entry per step, here 120.
    Outcome o = RunForked(s, GenerateProgram(3, 120), 60);
    EXPECT_TRUE(o.ok) << o.kind << "\n" << o.detail;
    EXPECT_EQ(o.trace.size(), 120u);
}

TEST(DiffRunner, AFileThatLosesTheModelIsShrunkToTheStepsThatShowIt) {
    Suite s = PlantedSuite(Plant::LosesTheModel);
    Program p = LateSave();
    // The plant only shows at the final save, so the run fails after step p.size() - 1, that is
    // 40.
    Outcome o = RunForked(s, p, 60);
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.kind, "the file does not give back the model in planted");
    EXPECT_EQ(o.failedStep, p.size() - 1);
    // Shrink keeps only candidates that fail with the same kind, so the 41 steps come down to a
    // step that makes something and the save that loses it.
    Shrunk sh = Shrink(s, p, o, 60);
    // One object made, then the round trip that loses it.
    ASSERT_EQ(sh.program.size(), 2u) << FormatProgram(sh.program);
    EXPECT_EQ(sh.program.back().op, Op::SaveReopen);
    // The report is checked for its header with seed, suite name and kind, for steps numbered from
    // 1 ("2. save and reopen"), and for a replay line holding the shrunk program in single quotes.
    std::string report = Report(s, 5, sh);
    EXPECT_NE(report.find("FAIL seed 5 (planted): the file does not give back the model in planted"), std::string::npos)
        << report;
    EXPECT_NE(report.find("2. save and reopen"), std::string::npos) << report;
    EXPECT_NE(report.find("--program '" + FormatProgram(sh.program) + "'"), std::string::npos) << report;
}

TEST(DiffRunner, ACrashOrAHangIsAFailureWithTheStepsBeforeIt) {
    for (Plant plant : {Plant::Aborts, Plant::Hangs}) {
        Suite s = PlantedSuite(plant);
        // A limit of 2 seconds keeps the hanging case short; it is also the number that appears in
        // the "hangs (over 2 s)" kind.
        Outcome o = RunForked(s, LateSave(), 2);
        ASSERT_FALSE(o.ok);
        EXPECT_EQ(o.kind, plant == Plant::Aborts ? "crashes (signal 6)" : "hangs (over 2 s)");
        // The trace holds the step during which the child died or was killed, so its length equals
        // the whole program's, 41, and its last entry is the save.
        ASSERT_EQ(o.trace.size(), LateSave().size());  // every step up to the one that never ended
        EXPECT_EQ(o.trace.back(), "save and reopen");
    }
}

// Blocks of equal content under one parent, one of them moved among its siblings (memory puts
// it last, XML leaves it in place) and referred to: every backend's dump names the same Block,
// as every object a program makes has an identity of its own.
TEST(DiffRunner, EqualSiblingsAreTheSameObjectsInEveryBackend) {
    // A fixed program rather than a seed, so the case it covers does not change when the generator
    // does.
    const Program p = ParseProgram(
        "create:3991996205,1571700374,3626984372,1322249167 create:3781602624,1402028288,4250862877,3479907585 "
        "instantiate:3283428649,1474566705,3306221532,3774697749 create:736993978,1781017332,599262307,2832909383 "
        "move:3772976629,2805707310,454052556,2917469999 create:3388124798,3155858295,1370343963,2742389882 "
        "create:2410634337,1889111028,2730591288,185044748 value:482645775,2924386087,458039626,1133113083 "
        "instantiate:1184975912,1670647991,1965043304,3139656028 link:541057032,4075114071,2000113423,1294504525 "
        "derive:1248113522,1047936835,252916042,4220028939 delete:615447653,3453721901,1379043926,2332878386 "
        "create:1280527100,3143231704,459964720,1493143010 detach:1142278327,89645111,1276859863,1654997767 "
        "create:2541765775,1526537350,2343073813,3119845237 create:799505932,3063643995,3636038037,941236025 "
        "create:3472959354,848610047,3116288528,1087817762 derive:919908221,189973521,3514794038,1837836420 "
        "create:2325400911,3857061128,2754600027,3747913591 create:1134393273,3710684936,1665608207,3891058047 "
        "create:3079889270,2764834936,1616444913,4291301003 create:2878559860,643765773,3106479070,3177599993 "
        "create:3752574771,1118045886,3698305650,3746809527 value:2790541967,3731476224,3280602316,3229625151");
    // Run against the real memory and XML suite; it passes only when both backends' dumps agree
    // after every step.
    Outcome o = RunForked(MemXmlSuite(), p, 60);
    EXPECT_TRUE(o.ok) << o.kind << "\n" << o.detail;
}

#ifdef DIFF_WITH_QEL
// Programs the three backends run alike, each once reported as a difference: equal objects
// that the dump must tell apart by their places, links and copies, and steps where the tool
// is prescribed to refuse or copy otherwise, which must be left out under their behaviour.
TEST(DiffRunner, ThreeWayProgramsOnceReportedRunAlike) {
    // One program and what it covers, plus optionally the trace text that marks a step the run
    // must leave out.
    struct Case {
        const char* what;
        const char* program;
        const char* notRunAs;  // the behaviour a step is left out under, or null
    };
    // Cases with a null notRunAs must merely pass; the others must also show the named behaviour
    // in the trace at least once.
    const Case cases[] = {
        {"a chain of copies of equal siblings, their archetypes equal siblings too",
         "create:1718130318,180352994,4097336363,3618013152 create:3473414449,3576048583,242018951,3154721762 "
         "value:2525794300,3460122952,3565002919,710526888 create:3290740010,1729548431,4241668701,1036281549 "
         "create:1253484712,3576479585,3875370022,3831742816 create:287608415,1625437441,176921985,1831334622 "
         "derive:3091819486,3881222837,3375252589,3836586118 derive:592166018,2923370226,695899600,512292554 "
         "derive:1983049564,4155739735,3532668873,3567358666 derive:3142588166,3038736471,375690873,445173809 "
         "create:1152212930,526772012,405026150,1246219665 create:1202514863,4073627314,2988395326,2581893291 "
         "create:2625037201,3511768927,2494020172,2608516217 create:2091493466,683703530,62194219,3408217233 "
         "create:3912629085,3433846564,1492833564,2411163214 "
         "derive:703346190,1380907867,1238799436,2701064352 move:1450576856,59720432,3423888467,580957161 "
         "instantiate:3377551659,2380475726,16706918,1713741642 "
         "create:2406064465,3842779293,167427541,627824579 create:2481924181,360579192,1202088077,3603585480 "
         "instantiate:222998596,383157216,3917169667,974206644 "
         "move:2509045002,1232076379,2329153009,661186942 create:3010161067,2332911951,848220270,434662588 "
         "instantiate:1881981365,2853076551,1772241549,2203381486 "
         "create:283227690,2895213103,1784983857,1696939164 "
         "create:3685737805,4293624492,2878185337,1101266204 "
         "create:3864370984,3465701764,3069549773,2228193432 "
         "detach:1210678280,4139505226,1905202282,531842152 create:3132678940,356019353,3221933658,3493909348 "
         "derive:3700081605,2326072801,4111779994,149013531 "
         "create:4093785879,2859313076,2042706684,2235308294 "
         "instantiate:1452110175,2244867013,495628661,4015699847 "
         "derive:462854490,3911207167,2368126230,1345790337 move:290364475,1389080109,3264789246,336198722",
         nullptr},
        {"two equal archetypes among equal siblings, each with an equal instance",
         "create:248,228,241,202 create:110,110,110,110 create:110,110,110,110 create:110,110,110,110 "
         "create:110,110,110,110 create:110,0,44,228 create:0,0,0,71 instantiate:7,49,5,82 move:5,251,202,155 "
         "instantiate:6,33,166,244",
         nullptr},
        {"copies of two equal archetypes, placed apart",
         "create:434750770,3173653974,2683357489,359349392 create:3882683814,3970426206,3381734868,4062606564 "
         "create:1334926653,3628187181,628005154,1533841400 derive:1216726287,1482435681,2689642220,332121531 "
         "create:3991892508,2888392028,2084743504,937871832 "
         "create:3589925505,4082725031,2080345291,1286263324 "
         "create:2488464935,2562908421,1601414057,2809291325 "
         "create:2039695867,3574316537,3636214685,2654043668 "
         "create:1379830473,3629212140,3391138936,732721294 move:3344080768,3401619612,134462931,879202279 "
         "create:2229334115,1694551369,1466626706,2122336605 value:3798730971,2536479918,68697101,641015789 "
         "create:1060690971,2432601876,1543548128,61156664 create:237589956,867192678,175835085,1646069208 "
         "create:328030077,4087842077,180545199,1275962121 create:1278873920,4156707864,2042327490,2313939447 "
         "create:1038845640,4107270419,2772096727,2215606551 "
         "detach:2651415388,2922730285,3529941784,1526727238 value:415976737,48862123,1805879858,3270736586 "
         "detach:3109586905,1794113119,3304774497,500415292 detach:1991392880,1450355769,1555399611,169019730 "
         "create:2244184012,3819633135,1237995582,4186190150 "
         "create:1261942630,1592892946,1640076845,3307709466 "
         "create:2779501878,756045810,1320109855,1575516015 derive:2058426111,776359877,4231202426,665252251 "
         "derive:1170163089,2454144091,2390116165,4102507106 create:399001520,880148623,1109036023,708186915 "
         "create:412310515,2098512319,1183006661,3903422931 "
         "derive:1788961122,1635652084,2104678368,2096375420",
         nullptr},
        {"equal siblings, one of them linked to their parent",
         "create:1280062388,1696227930,1518930065,1616400584 create:4187543005,743737515,690121377,1742407252 "
         "instantiate:1901160758,1854521665,3403124682,1475295684 "
         "instantiate:480413170,188430169,2173470305,62893681 "
         "create:1496852087,860073784,342866603,3030344839 create:277599188,2490231297,1884986104,3618594897 "
         "delete:3074648825,678884643,3817048634,3273629355 link:1929445319,1781225529,3703789714,3821768780 "
         "instantiate:1905677763,1426416123,927948179,1312046376",
         nullptr},
        {"equal archetypes whose instances differ in a value, one placed by the tool with a position of its own",
         "create:1837692599,3768370510,3604761100,1119011526 "
         "create:1730392794,3217735210,3778333445,1558862501 "
         "create:3767223595,2074043386,2265709527,3384083572 "
         "instantiate:1227346342,1398131828,108132206,3486858210 "
         "create:3990903971,3779184183,3631246016,61864696 create:2109514472,60020404,411764959,3266912786 "
         "create:1964429524,3998804878,3510954409,837084675 create:2651470825,898930748,1583864882,1360288744 "
         "create:2064059600,1106056766,3471472925,1892128286 "
         "instantiate:2243663115,300262490,2237587264,2013962555 "
         "value:2377570876,2139668251,775659695,539233589",
         nullptr},
        {"a move that takes a self-linked object away from the model its link was made in",
         "create:2443646675,3287838540,374963294,1730485623 create:586435034,3959497780,420798073,2794542668 "
         "create:4247120221,3501547275,2229735214,1619129953 derive:300069630,1766689843,266143747,1143573241 "
         "instantiate:15586922,4076338489,3583684799,80180519 link:2684930167,773932975,3256232341,3003466921 "
         "create:2336579773,597256415,3576785399,1853738034 move:3286780115,676510340,4067894722,504261099",
         "a move that leaves a link object's end out of its model's reach"},
        {"a move of a link object whose copy's end its model then no longer reaches",
         "create:1983633157,1580371535,940939590,3184717561 create:3002494135,664727761,797660031,2579163437 "
         "create:3807060626,1972712340,128723297,2321445285 "
         "instantiate:1967914238,3204223891,3764032905,2525654874 "
         "create:3231225589,1790785804,3247973766,2272074684 create:355180830,4119858350,1567304015,56762012 "
         "create:1738795033,181091670,4139946796,4020448826 create:4051135560,2418496765,832664816,631853697 "
         "create:2844228859,2256947654,166033327,1523995549 "
         "instantiate:1979051148,2870990793,2527973818,2303179775 "
         "create:1833514177,3034630224,3017746541,922274517 detach:1583334826,3848488512,312646354,673593287 "
         "value:87701022,1449773888,3991057131,508136076 create:2461166338,1390933306,3686536752,34932463 "
         "instantiate:794101614,3467078179,1647269522,2252734020 "
         "value:1250170336,2963022318,1853187411,3616556878 create:2870113361,380114609,1087148154,2435501086 "
         "create:3769263767,51488707,3789758383,1084786933 move:1247427299,2326993736,3434714904,3251472016 "
         "derive:3209861302,1884562722,211002703,4259618611 derive:2635830123,577174916,1679145267,279305580 "
         "detach:4199513333,2602212003,4178312092,4140399495 "
         "create:2286963476,2436138786,374691013,2266013372 "
         "instantiate:1344577708,1427479671,3393292362,2770362976 "
         "create:3548522863,153502012,2190771894,821163852 "
         "instantiate:3865127770,3656435714,3946616202,695225743 "
         "end:3939230109,1364704846,1073642008,404598133 derive:3197032807,331727200,687675176,801039139 "
         "derive:1022759866,1377875113,1501527758,2342657149 "
         "derive:2650233679,3944944199,1832764090,3263285734 "
         "derive:1775965565,2321363747,1766770537,1814005452 move:270236553,4105877062,4106975428,3123250359",
         "a move that leaves a link object's end out of its model's reach"},
        {"a copy of a subtree with a reference to its top",
         "create:1280062388,1696227930,1518930065,1616400584 create:4187543005,743737515,690121377,1742407252 "
         "instantiate:1901160758,1854521665,3403124682,1475295684 "
         "create:1496852087,860073784,342866603,3030344839 create:277599188,2490231297,1884986104,3618594897 "
         "instantiate:764782407,1537252627,2515147069,2556256894 "
         "link:1929445319,1781225529,3703789714,3821768780 "
         "instantiate:819389986,1648904295,4207264585,3094094161",
         "copying a subtree in which an object is linked to the subtree's top"},
        {"a copy passed on into a copy of its place, linked to that place's archetype",
         "create:2295208978,1761116368,263506797,3544937587 "
         "create:4148556060,3310586555,1321122718,2226664021 "
         "create:515149315,1416394438,3899914087,1638628072 create:2841402159,1344787461,335495311,3565950355 "
         "create:2131414631,2721027296,2166402639,728730544 create:362427839,2825819266,3271754641,3949978495 "
         "move:3023987393,2254113946,1939004710,2238843030 detach:2797209473,928794807,2145829847,1382755991 "
         "move:4161967308,3328884162,2801457823,210266510 create:471420394,1994497596,2015053936,2182005327 "
         "create:3007921739,1583139136,889645799,3577115894 "
         "create:3080333610,4079149609,2489457958,4007098675 create:146549303,108941010,2583821964,2225424127 "
         "create:3909158645,1620084431,4017346333,695738330 create:2367917288,1577814615,3732064833,985664236 "
         "create:2600716096,4016717164,2752663019,3477129868 create:2818010556,3402141420,682573979,470829210 "
         "create:622413591,3000125912,2999923947,1639925419 value:2943349449,2671566648,1130543941,1587705361 "
         "create:2098438852,2713711729,84023419,3949617206 create:665740012,4158505610,1924739184,2395605000 "
         "move:3083591964,3757855042,2576873337,2095899886 value:1372591575,2590385709,1573706523,2649537909 "
         "instantiate:618661489,3056050853,2152880880,1506337296 "
         "delete:2931266550,3958978564,3873101631,1750203507 move:2639360608,2789332958,3839647727,1435175302 "
         "create:1991080212,78615937,3846693099,2533191198 create:2573903140,1788803925,2532194560,135240692 "
         "create:3732669934,1639918297,4092219407,3247191738 create:75426787,3064921559,949245635,3464179167 "
         "detach:627608875,4065531168,2275940438,3457528539 derive:4163884382,2219738012,1748824061,883071409 "
         "create:425134091,385034831,2628470490,3731066575 "
         "instantiate:2676671085,2508524907,3616904337,2775723280 "
         "link:3698785847,110882706,479158169,3387905616 derive:3044161533,3237996410,1130372837,3769960398 "
         "link:801197526,2602583135,3797044180,3610134200 end:3308394743,437400636,770020124,1771523767 "
         "create:3214800294,4184847940,1129001818,843370465 derive:4032817878,850611444,2054560561,1725202949",
         "copying a subtree in which an object is linked to the subtree's top"},
    };
    for (const Case& c : cases) {
        // Each case runs in a child process of its own with a fresh ThreeWaySuite; the suite's
        // initialize does its work only once per process.
        Outcome o = RunForked(ThreeWaySuite(), ParseProgram(c.program), 60);
        EXPECT_TRUE(o.ok) << c.what << ": " << o.kind << "\n" << o.detail;
        // A passing run alone does not prove the prescribed step was met: it could pass without
        // ever reaching it, so the trace is searched too.
        if (!c.notRunAs) continue;
        bool left = false;
        std::string steps;
        for (const std::string& t : o.trace) {
            // left stays true once any entry holds the text, and the loop goes on so that steps
            // gathers the whole trace for the failure message.
            left = left || t.find(c.notRunAs) != std::string::npos;
            steps += "  " + t + "\n";
        }
        EXPECT_TRUE(left) << c.what << ": no step left out as \"" << c.notRunAs << "\"\n" << steps;
    }
}
#endif
