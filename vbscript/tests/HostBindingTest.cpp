// Host binding: a test class that uses every calling convention a host object can have.
#include "vbscript/QtBinding.h"
#include "vbscript/tests/TestHost.h"

#include <QObject>
#include <QVariant>
#include <pthread.h>

#include <gtest/gtest.h>

using namespace tn::vbs;
using namespace tn::vbs::test;

namespace {

// A cookie-like object handed out by a member, so scripts assign to a member of a call's result.
class Cookie : public HostObject {
public:
    // Every Cookie shares the one description built by describe(). The static local is built on
    // the first call and reused after that.
    Cookie() : HostObject(describe()) {}
    QString value;
    double expires = 0;
    static const ClassDesc& describe() {
        // "Value" is the default member, so printing a cookie with no member name prints its text.
        // "Expires" is kept as a date serial through toDateSerial and returned as a date Value.
        static const ClassDesc d = ClassBuilder<Cookie>("Cookie")
                                       .property(
                                           "Value", [](Cookie& c) { return c.value; },
                                           [](Cookie& c, const Value& v) { c.value = toText(v); })
                                       .property(
                                           "Expires", [](Cookie& c) { return Value::date(c.expires); },
                                           [](Cookie& c, const Value& v) { c.expires = toDateSerial(v); })
                                       .defaultMember("Value")
                                       .build();
        return d;
    }
};

// The host object behind "P" in most tests. It gathers typed methods, a Value& by-reference
// method, untyped Args members, a default member with an index, an object-valued Set property and
// enumeration.
class Probe : public HostObject {
public:
    Probe() : HostObject(describe()) {}

    // "Name" reads and writes this field, so a test can check what a script assigned.
    QString name = QStringLiteral("probe");
    // Backs Item and For Each, indexed from zero.
    QStringList items{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")};
    // Keyed by the upper-cased cookie name, filled as "Cookies" is read.
    QHash<QString, Ref<Cookie>> cookies;
    // Holds whatever "Set P.Held" assigns, including script objects.
    Value held;
    // Counts Greet calls only.
    int calls = 0;

    // Typed members: arguments converted by type; std::optional marks optional ones.
    QString greet(const QString& who, std::optional<int> times) {
        ++calls;
        // An omitted second argument arrives as an empty optional, so Greet("ann") gives "hi ann
        // x1".
        return QStringLiteral("hi %1 x%2").arg(who).arg(times.value_or(1));
    }
    int add(int a, int b) { return a + b; }
    // Taking Value& makes this a by-reference parameter. opAdd adds with script rules, so a
    // variable holding 1 becomes 2.
    void bump(Value& v) { v = opAdd(v, Value(1)); }
    QString getName() const { return name; }
    void setName(const QString& n) { name = n; }

    static const ClassDesc& describe() {
        static const ClassDesc d =
            ClassBuilder<Probe>("Probe")
                .method("Greet", &Probe::greet)
                .method("Add", &Probe::add)
                .method("Bump", &Probe::bump)
                .property("Name", &Probe::getName, &Probe::setName)
                // Untyped members see the raw arguments.
                .method("Count", [](Probe&, const Args& a) { return Value(a.size()); })
                .method("Fail",
                        [](Probe&, const Args& a) -> Value {
                            // Raises the number and text the script passed, so both reach Err and
                            // the run's error unchanged.
                            throw ScriptError(static_cast<int>(a.integer(0)), a.text(1));
                        })
                // A default member with an argument that can also be assigned.
                .get("Item",
                     [](Probe& p, const Args& a) {
                         // Valid indexes run from 0 to size-1. With the three starting items, P(3)
                         // or P(-1) raises SubscriptOutOfRange.
                         int64_t i = a.integer(0);
                         if (i < 0 || i >= p.items.size())
                             tn::vbs::raise(err::SubscriptOutOfRange);
                         return Value(p.items[static_cast<qsizetype>(i)]);
                     })
                .let("Item",
                     [](Probe& p, const Args& a, const Value& v) {
                         // Same bounds as the getter. The assigned value is stored as text, so
                         // "P.Item(2) = 42" stores "42".
                         int64_t i = a.integer(0);
                         if (i < 0 || i >= p.items.size())
                             tn::vbs::raise(err::SubscriptOutOfRange);
                         p.items[static_cast<qsizetype>(i)] = toText(v);
                     })
                .defaultMember("Item")
                .get("Cookies",
                     [](Probe& p, const Args& a) {
                         // Upper-casing makes "sid", "SID" and "Sid" one cookie. The first read of
                         // a name creates it, so reading an unknown cookie also adds it to the
                         // map.
                         QString n = a.text(0).toUpper();
                         if (!p.cookies.contains(n))
                             p.cookies.insert(n, Ref<Cookie>(new Cookie));
                         return Value(p.cookies.value(n));
                     })
                .get("Held", [](Probe& p) { return p.held; })
                .set("Held", [](Probe& p, const Value& v) { p.held = v; })
                .forEach([](Probe& p) {
                    // Enumeration walks a list of Values copied from items.
                    std::vector<Value> v;
                    for (const QString& s : p.items)
                        v.emplace_back(s);
                    return v;
                })
                .build();
        return d;
    }
};

// Gives each test a fresh Probe, registered as "P". With globals true, the probe's members are
// also reachable without the "P." prefix.
struct Fixture {
    Ref<Probe> probe{new Probe};
    RunResult run(const QString& script, bool globals = false) {
        return runScript(script, [&](Engine& e) { e.addObject(QStringLiteral("P"), Value(probe), globals); });
    }
};

} // namespace

// Member names match in any case. "3" converts to 3 for the int parameter. 3.6 converts to 4, so
// ADD(2, 3.6) is 6. An int result has TypeName "Long". Greet runs twice in the Print line and once
// as a statement, hence 3 calls.
TEST(VbsHost, TypedMethodsConvertArgumentsAndResults) {
    Fixture f;
    RunResult r = f.run(QStringLiteral(
        "Print P.Greet(\"ann\"), P.greet(\"bob\", \"3\"), P.ADD(2, 3.6), TypeName(P.Add(1, 1))\n"
        "P.Greet \"x\", 2\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.output, QStringLiteral("hi ann x1 hi bob x3 6 Long\n"));
    EXPECT_EQ(f.probe->calls, 3);
}

TEST(VbsHost, ArgumentCountsAreChecked) {
    struct Case {
        const char* script;
        int number;
    };
    // Each case maps a mistake to its error. A missing required argument gives ArgNotOptional. One
    // argument too many, or a skipped middle argument making three, gives WrongArgCount. Text that
    // is not a number for int gives TypeMismatch. An unknown member gives NoSuchMember.
    const Case cases[] = {{"x = P.Add(1)", err::ArgNotOptional},  {"x = P.Add(1, 2, 3)", err::WrongArgCount},
                          {"x = P.Greet()", err::ArgNotOptional}, {"x = P.Add(\"a\", 1)", err::TypeMismatch},
                          {"x = P.Nope", err::NoSuchMember},      {"x = P.Add(1, , 2)", err::WrongArgCount}};
    for (const Case& c : cases) {
        // A fresh fixture per case keeps one failure from affecting the next.
        Fixture f;
        RunResult r = f.run(QString::fromLatin1(c.script));
        EXPECT_FALSE(r.ok) << c.script;
        EXPECT_EQ(r.error.number, c.number) << c.script;
        EXPECT_EQ(r.error.line, 1) << c.script;
    }
}

TEST(VbsHost, ByReferenceArgumentsChangeVariablesAndElements) {
    Fixture f;
    // Trace of x: 1, then 2 after "P.Bump x". It stays 2 after "P.Bump (x)", because the
    // parentheses pass a copy. "Call P.Bump(x)" makes it 3. "x + 1" is an expression, so x is
    // unchanged. The array element goes from 5 to 6, hence "3 6".
    RunResult r = f.run(QStringLiteral("x = 1\nP.Bump x\nP.Bump (x)\nCall P.Bump(x)\nP.Bump x + 1\n"
                                       "Dim a(1)\na(0) = 5\nP.Bump a(0)\nPrint x, a(0)\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.output, QStringLiteral("3 6\n"));
}

TEST(VbsHost, PropertiesAndDefaultMemberWithArguments) {
    Fixture f;
    // P(1) goes through the default Item and reads "b". Assigning P(1) and P.Item(2) goes through
    // the "let" handler. Count sees the raw argument list: 3 arguments, then 0.
    RunResult r = f.run(QStringLiteral("P.Name = \"new\"\nPrint P.Name, P(1), P.Item(2)\nP(1) = \"B\"\n"
                                       "P.Item(2) = 42\nPrint P(1) & P(2), P.Count(1, 2, 3), P.Count()\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.output, QStringLiteral("new b c\nB42 3 0\n"));
    EXPECT_EQ(f.probe->name, QStringLiteral("new"));
    EXPECT_EQ(f.probe->items[2], QStringLiteral("42"));
}

TEST(VbsHost, AssignmentToAMemberOfACallResult) {
    Fixture f;
    // Each line assigns a member of the Cookie returned by a call. The three spellings reach one
    // cookie, so the print shows "v1" through the default Value and the date set on the second
    // line.
    RunResult r =
        f.run(QStringLiteral("P.Cookies(\"sid\").Value = \"v1\"\nP.Cookies(\"SID\").Expires = #1/2/2030#\n"
                             "Print P.Cookies(\"Sid\"), P.Cookies(\"sid\").Expires\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.output, QStringLiteral("v1 1/2/2030\n"));
    ASSERT_TRUE(f.probe->cookies.contains(QStringLiteral("SID")));
    EXPECT_EQ(f.probe->cookies.value(QStringLiteral("SID"))->value, QStringLiteral("v1"));
}

TEST(VbsHost, ForEachOverAHostCollection) {
    Fixture f;
    // t starts Empty, and concatenating the enumerated items gives "abc".
    RunResult r = f.run(QStringLiteral("For Each s In P\n  t = t & s\nNext\nPrint t\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.output, QStringLiteral("abc\n"));
}

TEST(VbsHost, SetPropertyHoldsAScriptObject) {
    Fixture f;
    // Set goes through the "set" handler. "Is" tests object identity, so True shows that the probe
    // returns the same object it was given.
    RunResult r =
        f.run(QStringLiteral("Class K\n Public V\nEnd Class\nSet k = New K\nk.V = 7\nSet P.Held = k\n"
                             "Print P.Held.V, P.Held Is k\n"));
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.output, QStringLiteral("7 True\n"));
    // After the run the script object is inert, not dangling.
    ASSERT_TRUE(f.probe->held.isObject());
    EXPECT_EQ(f.probe->held.rawObject()->typeName(), QStringLiteral("K"));
}

TEST(VbsHost, HostErrorsKeepNumberAndText) {
    Fixture f;
    RunResult r =
        f.run(QStringLiteral("On Error Resume Next\nP.Fail 1234, \"custom text\"\n"
                             "Print Err.Number, Err.Description\nOn Error GoTo 0\nP.Fail 6006, \"\"\n"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, QStringLiteral("1234 custom text\n"));
    EXPECT_EQ(r.error.number, 6006);
    EXPECT_EQ(r.error.line, 5);
}

TEST(VbsHost, GlobalMembersAndTheFirstObjectWins) {
    // Both probes are global and both have Name and Add. The unqualified names reach the first
    // probe registered, so only it becomes "changed". P2 stays reachable by its own name.
    Ref<Probe> first(new Probe), second(new Probe);
    first->name = QStringLiteral("first");
    second->name = QStringLiteral("second");
    RunResult r =
        runScript(QStringLiteral("Print Name, Add(1, 2), P2.Name\nName = \"changed\"\n"), [&](Engine& e) {
            e.addObject(QStringLiteral("P1"), Value(first), true);
            e.addObject(QStringLiteral("P2"), Value(second), true);
        });
    ASSERT_TRUE(r.ok) << r.error.description.toStdString();
    EXPECT_EQ(r.output, QStringLiteral("first 3 second\n"));
    EXPECT_EQ(first->name, QStringLiteral("changed"));
    EXPECT_EQ(second->name, QStringLiteral("second"));
}

TEST(VbsHost, ScriptNamesShadowGlobalMembers) {
    Fixture f;
    // The script's own Function Add is called instead of the probe's global Add.
    RunResult r =
        f.run(QStringLiteral("Function Add(a, b)\n  Add = \"mine\"\nEnd Function\nPrint Add(1, 2)\n"), true);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.output, QStringLiteral("mine\n"));
}

TEST(VbsHost, EveryRunStartsFresh) {
    Ref<Probe> probe(new Probe);
    // One engine runs twice. In the second run x is Empty, so variables do not carry over between
    // runs. The object added once stays registered.
    Engine engine;
    engine.addObject(QStringLiteral("P"), Value(probe), false);
    ASSERT_TRUE(engine.run(QStringLiteral("x = 5\nP.Name = x\n")));
    ASSERT_TRUE(engine.run(QStringLiteral("P.Name = TypeName(x)\n")));
    EXPECT_EQ(probe->name, QStringLiteral("Empty"));
}

// Runs of one script through a cache: each run reaches its own objects, an object of another kind under the
// same name gets the script compiled for it, and a run that failed deep in calls leaves the next one fresh locals.
TEST(VbsHost, CachedScriptsReachEachRunsObjects) {
    ScriptCache cache;
    // With probe "one", the first line makes Name "one+". The second line appends Add(1, 2),
    // giving "one+3".
    const QString script = QStringLiteral("Name = Name & \"+\"\nP.Name = P.Name & Add(1, 2)\n");
    for (const char* name : {"one", "two"}) {
        Ref<Probe> probe(new Probe);
        probe->name = QString::fromLatin1(name);
        Engine engine;
        engine.setCache(&cache);
        engine.addObject(QStringLiteral("P"), Value(probe), true);
        ASSERT_TRUE(engine.run(script)) << engine.error().description.toStdString();
        EXPECT_EQ(probe->name, QString::fromLatin1(name) + QStringLiteral("+3"));
    }
    // Both runs bind a Probe under "P", so they share one cache entry.
    EXPECT_EQ(cache.size(), 1);

    // "Name" is a member of a Probe, not of a Cookie: the cookie's run must not call a probe's member id.
    Ref<Cookie> cookie(new Cookie);
    cookie->value = QStringLiteral("c");
    Engine engine;
    engine.setCache(&cache);
    engine.addObject(QStringLiteral("P"), Value(cookie), true);
    // A Cookie has no Name, so the first line fails with NoSuchMember. The cookie's text stays
    // "c".
    EXPECT_FALSE(engine.run(script));
    EXPECT_EQ(engine.error().number, err::NoSuchMember) << engine.error().description.toStdString();
    EXPECT_EQ(cookie->value, QStringLiteral("c"));
    // The cookie run adds its own entry.
    EXPECT_EQ(cache.size(), 2);

    // One text held in one block and run again and again, against a probe and a cookie in turn: each run gets
    // the program made for its own objects.
    const QString held(script.constData(), script.size());
    for (int round = 0; round < 2; ++round) {
        Ref<Probe> p(new Probe);
        p->name = QStringLiteral("p");
        Engine forProbe;
        forProbe.setCache(&cache);
        forProbe.addObject(QStringLiteral("P"), Value(p), true);
        ASSERT_TRUE(forProbe.run(held)) << forProbe.error().description.toStdString();
        EXPECT_EQ(p->name, QStringLiteral("p+3"));
        Ref<Cookie> c(new Cookie);
        Engine forCookie;
        forCookie.setCache(&cache);
        forCookie.addObject(QStringLiteral("P"), Value(c), true);
        EXPECT_FALSE(forCookie.run(held));
        EXPECT_EQ(forCookie.error().number, err::NoSuchMember) << forCookie.error().description.toStdString();
    }
    // Alternating probe and cookie runs reuse the two existing entries.
    EXPECT_EQ(cache.size(), 2);

    // For the "fail" probe, Down recurses 51 levels and then raises error 5 with no handler. That
    // ends the run before Look is reached. For the fresh probe, Look must see its a, b and c as
    // Empty, which shows no locals left over from the failed run.
    const QString deep = QStringLiteral(
        "Sub Down(n)\n  Dim a, b, c\n  a = \"left \" & n\n  b = a\n  c = b\n  If n > 0 Then Down n - 1 Else Err.Raise 5\n"
        "End Sub\nSub Look()\n  Dim a, b, c\n  P.Name = P.Name & TypeName(a) & TypeName(b) & TypeName(c)\nEnd Sub\n"
        "If P.Name = \"fail\" Then Down 50\nLook\n");
    Ref<Probe> failing(new Probe), fresh(new Probe);
    failing->name = QStringLiteral("fail");
    for (const Ref<Probe>& probe : {failing, fresh}) {
        Engine e;
        e.setCache(&cache);
        e.addObject(QStringLiteral("P"), Value(probe), false);
        // The result is not checked here. The failing run is meant to fail, and the names are
        // checked below.
        e.run(deep);
    }
    // Unchanged, because Look never ran in the failing run.
    EXPECT_EQ(failing->name, QStringLiteral("fail"));
    EXPECT_EQ(fresh->name, QStringLiteral("probeEmptyEmptyEmpty"));
}

TEST(VbsHost, TheBudgetEndsARunawayScript) {
    struct Case {
        int64_t steps;
        int64_t ms;
    };
    // One case stops the loop by step count, the other by a 50 ms deadline. In both, "On Error
    // Resume Next" does not catch the budget error.
    for (Case c : {Case{100000, 0}, Case{0, 50}}) {
        Engine engine;
        engine.setStepLimit(c.steps);
        if (c.ms > 0)
            engine.setDeadline(QDeadlineTimer(c.ms, Qt::PreciseTimer));
        EXPECT_FALSE(engine.run(QStringLiteral("On Error Resume Next\nDo\n  x = x + 1\nLoop\n")));
        EXPECT_EQ(engine.error().number, err::BudgetExceeded);
        // The loop statement or the one inside it.
        EXPECT_GE(engine.error().line, 2);
        EXPECT_LE(engine.error().line, 3);
    }
}

TEST(VbsHost, CompileErrorsRunNothing) {
    Fixture f;
    RunResult r = f.run(QStringLiteral("P.Name = \"ran\"\nIf x Then\n"));
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.compile);
    EXPECT_EQ(r.error.number, err::ExpectedEnd);
    EXPECT_EQ(f.probe->name, QStringLiteral("probe"));
}

namespace {

// A Qt class bound through its meta-object only: no binding code of its own.
class Track : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title WRITE setTitle)
    Q_PROPERTY(int seconds MEMBER seconds_)
    Q_CLASSINFO("DefaultMember", "title")
public:
    // Read and written through the READ/WRITE pair. The DefaultMember class info makes plain "T"
    // print the title.
    QString title() const { return title_; }
    void setTitle(const QString& t) { title_ = t; }
    // The width defaults to 3 when the script leaves it out. Seconds 7 gives "#007", or "#00007"
    // with width 5.
    Q_INVOKABLE QString describe(const QString& prefix, int width = 3) const {
        return prefix + QString::number(seconds_).rightJustified(width, QLatin1Char('0'));
    }
    // ratio(1, 4) prints 0.25.
    Q_INVOKABLE double ratio(double a, double b) const { return a / b; }
    // Splits the title on spaces. After the title becomes "New", Join prints "New".
    Q_INVOKABLE QStringList parts() const { return title_.split(QLatin1Char(' ')); }

private:
    QString title_ = QStringLiteral("Blue Moon");
    int seconds_ = 7;
};

} // namespace

TEST(VbsHost, QtObjectsBindThroughTheirMetaObject) {
    Track track;
    RunResult r =
        runScript(QStringLiteral("Print T.Title, T, T.Seconds, T.Describe(\"#\"), T.describe(\"#\", 5)\n"
                                 "T.Title = \"New\" : T.seconds = \"42\"\n"
                                 "Print T.ratio(1, 4), Join(T.Parts(), \"|\"), TypeName(T)\n"),
                  [&](Engine& e) { e.addObject(QStringLiteral("T"), wrapQObject(&track), false); });
    ASSERT_TRUE(r.ok) << r.error.number << " " << r.error.description.toStdString();
    EXPECT_EQ(r.output, QStringLiteral("Blue Moon Blue Moon 7 #007 #00007\n0.25 New Track\n"));
    EXPECT_EQ(track.title(), QStringLiteral("New"));
    EXPECT_EQ(track.property("seconds").toInt(), 42);
}

TEST(VbsHost, AQtObjectThatIsGoneRaisesAnError) {
    // The Qt object is deleted before the run. The script's use of T is expected to raise
    // ObjectRequired.
    auto* track = new Track;
    Value bound = wrapQObject(track);
    delete track;
    RunResult r = runScript(QStringLiteral("x = T.Title\n"),
                            [&](Engine& e) { e.addObject(QStringLiteral("T"), bound, false); });
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.number, err::ObjectRequired);
}

#include "HostBindingTest.moc"

TEST(VbsHost, RecursionStopsWithinASmallThreadStack) {
    // A host thread with a 512 KiB stack: runaway recursion must end in error 28, not in a crash.
    ErrorInfo info;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // The thread's stack is 512 * 1024 bytes.
    pthread_attr_setstacksize(&attr, 512 * 1024);
    pthread_t th;
    struct Ctx {
        ErrorInfo* out;
    } ctx{&info};
    auto body = [](void* p) -> void* {
        Engine engine;
        engine.run(QStringLiteral("Function R(n)\n  R = R(n + 1) + 1\nEnd Function\nx = R(1)\n"));
        *static_cast<Ctx*>(p)->out = engine.error();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&th, &attr, body, &ctx), 0);
    // Joining before reading info makes sure the thread has finished writing it.
    pthread_join(th, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(info.number, err::OutOfStack);
    EXPECT_EQ(info.line, 2);
}
