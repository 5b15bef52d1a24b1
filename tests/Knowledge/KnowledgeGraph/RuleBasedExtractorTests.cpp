/*
 * Checks the pure text rules that find technologies, whole words, bounded phrases and declared
 * modules in a document, and the rules that normalize graph names and decide which may be stored.
 * The first test pins the alias tables; the later ones run small tables of input and expected
 * result through the static functions that use such rules. Nothing is shared between tests, so
 * they can run in any order. Bangla and accented samples appear throughout because boundaries and
 * lengths go by user-perceived characters, not by UTF-16 units.
 */
#include "Knowledge/KnowledgeGraph/GraphVocabulary.h"
#include "Knowledge/KnowledgeGraph/RuleBasedExtractor.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A QSet has no stable order, so results are sorted before they are compared. The sort goes by
// code units, which puts upper case before lower case and Latin before Bangla; expected lists must
// be written in that order or they fail even with the right members.
QStringList sorted(const QSet<QString>& set)
{
    QStringList list = set.values();
    list.sort();
    return list;
}

} // namespace

// The counts are pinned exactly, so adding or removing a row or an alias means changing the
// numbers here as well.
TEST(RuleBasedExtractor, TablesHaveTheCatalogueCounts)
{
    const auto& catalogue = RuleBasedExtractor::technologies();
    EXPECT_EQ(catalogue.size(), 155u);
    EXPECT_EQ(RuleBasedExtractor::wordAliases().size(), 157);
    EXPECT_EQ(RuleBasedExtractor::phraseAliases().size(), 30u);
    EXPECT_EQ(RuleBasedExtractor::ambiguousWords().size(), 21);

    // Every row ends with its own name in lower case; no two rows share a name.
    QSet<QString> names;
    for (const auto& [name, aliases] : catalogue) {
        // An assertion that ends the test, because calling back() on an empty alias list in the
        // next check would be undefined.
        ASSERT_FALSE(aliases.isEmpty()) << name.toStdString();
        EXPECT_EQ(aliases.back(), name.toLower());
        names.insert(name);
    }
    // The set drops duplicates, so it reaches 155, the number of rows, just when no two rows share
    // a name.
    EXPECT_EQ(names.size(), 155);
    EXPECT_EQ(catalogue.front().first, "Laravel");
    EXPECT_EQ(catalogue.back().first, "Postman");

    // An ambiguous word is a word alias of the same technology.
    for (auto it = RuleBasedExtractor::ambiguousWords().begin(); it != RuleBasedExtractor::ambiguousWords().end(); ++it)
        EXPECT_EQ(RuleBasedExtractor::wordAliases().value(it.key()), it.value()) << it.key().toStdString();

    // value() gives an empty string for an absent key, so a lost alias shows up as a failed
    // comparison and not as a crash.
    const auto& words = RuleBasedExtractor::wordAliases();
    EXPECT_EQ(words.value(u"laravel"_s), "Laravel");
    EXPECT_EQ(words.value(u"k8s"_s), "Kubernetes");
    EXPECT_EQ(words.value(u"node"_s), "Node.js");
    EXPECT_EQ(words.value(u"nodejs"_s), "Node.js");
    EXPECT_EQ(words.value(u"dotnet"_s), ".NET");
    const auto& phrases = RuleBasedExtractor::phraseAliases();
    // The phrase table is a list of pairs that keeps duplicates: the Socket.IO pair stands in it
    // twice, and both count toward the 30 entries above. Turning it into a map, or removing
    // repeats, would break this check and the total.
    EXPECT_EQ(std::count(phrases.begin(), phrases.end(), std::pair(u"socket.io"_s, u"Socket.IO"_s)), 2);
    EXPECT_EQ(std::count(phrases.begin(), phrases.end(), std::pair(u"c#"_s, u"C#"_s)), 1);
    EXPECT_EQ(std::count(phrases.begin(), phrases.end(), std::pair(u"rest api"_s, u"REST"_s)), 1);
}

// Names are found by two routes: single words looked up after splitting, and phrases such as
// "node.js" or "rest api" matched as bounded text. An ambiguous word like "node", "go" or "spring"
// yields nothing alone; the properly written name must stand elsewhere in the same text. The
// document kind is varied to show that code gets no looser treatment than prose.
TEST(RuleBasedExtractor, FindsTechnologies)
{
    struct Case {
        QString text;
        DocumentKind kind;
        QStringList expected; // sorted
    };
    // Punctuation parts words but does not hide them: "laravel-horizon" gives Laravel through its
    // first half, while the second half is ambiguous and gives nothing. "ASP.NET" gives no .NET
    // because a letter stands directly before the dot. "React Native" gives two names, since the
    // word and the phrase both match.
    const Case cases[] = {
        {u"We deploy on k8s."_s, DocumentKind::markdown, {u"Kubernetes"_s}},
        {u"postgres holds the orders"_s, DocumentKind::text, {u"PostgreSQL"_s}},
        // Ambiguous words count only beside the name as written, as a whole
        // word, in code as in prose.
        {u"the node restarts"_s, DocumentKind::markdown, {}},
        {u"the node restarts; see Node.js docs"_s, DocumentKind::markdown, {u"Node.js"_s}},
        {u"the node restarts"_s, DocumentKind::code, {}},
        {u"node = self.construct_document(node)  # Node.js style"_s, DocumentKind::code, {u"Node.js"_s}},
        {u"the node restarts; see node.js docs"_s, DocumentKind::markdown, {u"Node.js"_s}}, // through the phrase
        {u"// implicit move must go\nint x;"_s, DocumentKind::code, {}},
        {u"// ported from Go\nint x;"_s, DocumentKind::code, {u"Go"_s}},
        {u"let GoRouter = go"_s, DocumentKind::code, {}},
        {u"use std::sync; // see the rust book"_s, DocumentKind::code, {}},
        {u"Swift code; call swift build"_s, DocumentKind::markdown, {u"Swift"_s}},
        {u"We moved to SPRING BOOT"_s, DocumentKind::pdf, {u"Spring Boot"_s}},
        {u"Planned for spring"_s, DocumentKind::text, {}},
        {u"Planned for spring with Spring Boot"_s, DocumentKind::text, {u"Spring Boot"_s}},
        {u"The Rest Api is versioned"_s, DocumentKind::markdown, {u"REST"_s}},
        {u"Take a rest"_s, DocumentKind::markdown, {}},
        {u"Take a rest, then REST"_s, DocumentKind::markdown, {u"REST"_s}},
        // "Go" inside "Google" or "GoRouter" is no name.
        {u"we go to Google"_s, DocumentKind::text, {}},
        {u"we go with GoRouter"_s, DocumentKind::text, {}},
        {u"we go with Go, not Google"_s, DocumentKind::text, {u"Go"_s}},
        {u"we go to the go-live"_s, DocumentKind::text, {}},
        {u"ASP.NET pages"_s, DocumentKind::markdown, {}},
        {u"dotnet build"_s, DocumentKind::markdown, {u".NET"_s}},
        {u"uses .NET 8"_s, DocumentKind::markdown, {u".NET"_s}},
        {u"written in C# and Java"_s, DocumentKind::markdown, {u"C#"_s, u"Java"_s}},
        {u"C#, F#"_s, DocumentKind::markdown, {u"C#"_s}},
        {u"reactive streams"_s, DocumentKind::markdown, {}},
        {u"A React Native app"_s, DocumentKind::markdown, {u"React"_s, u"React Native"_s}},
        {u"Socket.IO events"_s, DocumentKind::markdown, {u"Socket.IO"_s}},
        {u"tailwind classes"_s, DocumentKind::code, {u"Tailwind CSS"_s}},
        // "horizon" is a common word: only the name as written counts.
        {u"laravel-horizon"_s, DocumentKind::code, {u"Laravel"_s}},
        {u"laravel-horizon, see Laravel Horizon"_s, DocumentKind::code, {u"Laravel"_s, u"Laravel Horizon"_s}},
        {u"ডেটা রাখা হয় postgres-এ"_s, DocumentKind::text, {u"PostgreSQL"_s}},
        {u""_s, DocumentKind::code, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sorted(RuleBasedExtractor::technologies(c.text, c.kind)), c.expected) << c.text.toStdString();
}

TEST(RuleBasedExtractor, SplitsWordsByUserPerceivedCharacters)
{
    // A vowel sign or a virama is a mark, not a letter: split by code points,
    // "কিছু" would fall into "ক" and "ছ".
    EXPECT_EQ(sorted(RuleBasedExtractor::words(u"কিছু ক্ষমা, API-v2 Café"_s)),
              (QStringList{u"api"_s, u"café"_s, u"v2"_s, u"কিছু"_s, u"ক্ষমা"_s}));
    // splitWords keeps the case and the order of the text, while words() above lowers the case and
    // returns a set. Leading dashes and the closing mark leave no empty pieces behind.
    EXPECT_EQ(RuleBasedExtractor::splitWords(u"--Node.js!"_s), (QStringList{u"Node"_s, u"js"_s}));
    EXPECT_TRUE(RuleBasedExtractor::words(u" .,; "_s).isEmpty());
}

// A match counts only if no letter or digit touches it on either side, so "c#," passes and "c#x"
// does not. An empty needle is never found.
TEST(RuleBasedExtractor, FindsBoundedPhrases)
{
    struct Case {
        QString haystack;
        QString needle;
        bool found;
    };
    // In "ago go go" the needle "go go" first matches at index 1 and is refused because of the "a"
    // before it. The accepted match starts at index 4, inside the refused one, so the search must
    // move on by less than the needle's length.
    const Case cases[] = {
        {u"reactive"_s, u"react"_s, false},
        {u"use react."_s, u"react"_s, true},
        {u"react"_s, u"react"_s, true},
        {u"asp.net core"_s, u".net"_s, false},
        {u"on .net core"_s, u".net"_s, true},
        {u"c#, java"_s, u"c#"_s, true},
        {u"c#x"_s, u"c#"_s, false},
        {u"react_native"_s, u"react"_s, true}, // an underscore is punctuation
        {u"reactive react"_s, u"react"_s, true}, // the second occurrence counts
        // An occurrence overlapping a refused one is still tried.
        {u"ago go go"_s, u"go go"_s, true},
        // The letter before is "কি" as a whole, not its vowel sign.
        {u"কি.net"_s, u".net"_s, false},
        {u"কি .net"_s, u".net"_s, true},
        {u"x"_s, u""_s, false},
        {u""_s, u"x"_s, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuleBasedExtractor::containsBounded(c.haystack, c.needle), c.found) << c.haystack.toStdString() << " / " << c.needle.toStdString();
}

// A module is a declaring keyword followed by blanks and a name that starts with a capital. "AB"
// is too short while "Row" and "Box" pass, so three characters are enough.
TEST(RuleBasedExtractor, FindsDeclaredModules)
{
    struct Case {
        std::optional<QString> text;
        QStringList expected;
    };
    // Results keep the order of the text and keep repeats, so two declarations of Box give two
    // entries. Keywords are matched in lower case and as whole words, which rules out "Class" and
    // "subclass". A missing text gives an empty list, just as an empty one does.
    const Case cases[] = {
        {u"class PaymentService"_s, {u"PaymentService"_s}},
        {u"public final class Ledger2_V"_s, {u"Ledger2_V"_s}},
        {u"class payment"_s, {}},
        {u"class AB"_s, {}},
        {u"subclass Widget"_s, {}},
        {u"struct Point3D: protocol Drawable, enum  Color"_s, {u"Point3D"_s, u"Drawable"_s, u"Color"_s}},
        {u"actor Cache\nrecord Row\nobject Main\ntrait Loggable\ninterface Port"_s,
         {u"Cache"_s, u"Row"_s, u"Main"_s, u"Loggable"_s, u"Port"_s}},
        {u"class Box; class Box"_s, {u"Box"_s, u"Box"_s}},
        {u"Class Widget"_s, {}},
        // Unicode word boundaries and spaces: "éclass" is one word; a no-break space separates.
        {u"éclass Widget"_s, {}},
        {u"class\u00A0Widget"_s, {u"Widget"_s}},
        {u""_s, {}},
        {std::nullopt, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RuleBasedExtractor::codeModules(c.text), c.expected) << c.text.value_or(u"(none)"_s).toStdString();
}

TEST(GraphVocabulary, NormalizesNames)
{
    struct Case {
        QString name;
        QString expected;
    };
    // Normalizing lowers the case, folds each run of blanks into one space and strips punctuation
    // from both ends, but not from the middle, so "node.js" keeps its dot. "#" is punctuation in
    // Unicode and falls away, while "+" is a math symbol and stays: "C#" becomes "c", "C++" stays
    // "c++".
    const Case cases[] = {
        {u"  Payment \n\t Service  "_s, u"payment service"_s},
        {u"Node.js"_s, u"node.js"_s},
        {u".NET"_s, u"net"_s},
        {u"C#"_s, u"c"_s},
        {u"(Billing API)!"_s, u"billing api"_s},
        {u"C++"_s, u"c++"_s},
        {u"«Checkout» —"_s, u"checkout"_s},
        {u"Payments Service."_s, u"payments service"_s},
        {u"কিছু।"_s, u"কিছু"_s},
        {u"\"\u0301Quoted"_s, u"quoted"_s}, // a mark on a quote goes with the quote
        {u"Line\u2028Break"_s, u"line break"_s},
        {u"..."_s, u""_s},
        {u""_s, u""_s},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GraphVocabulary::normalize(c.name), c.expected) << c.name.toStdString();

    // Compared as a list, so the order of the entity types is pinned too; for the next two tables
    // just the size is.
    EXPECT_EQ(GraphVocabulary::entityTypes(),
              (QStringList{u"Person"_s, u"Feature"_s, u"Module"_s, u"Technology"_s, u"API"_s, u"Issue"_s, u"Task"_s}));
    EXPECT_EQ(GraphVocabulary::relationshipTypes().size(), 10);
    EXPECT_EQ(GraphVocabulary::genericNames().size(), 23);
    // A name needs from 2 to 80 characters. "C#" normalizes to "c" and is therefore too short to
    // store, while "users" is refused in spite of its length.
    EXPECT_FALSE(GraphVocabulary::isStorableName(u"c"_s));
    EXPECT_FALSE(GraphVocabulary::isStorableName(u"users"_s));
    EXPECT_TRUE(GraphVocabulary::isStorableName(u"go"_s));
    EXPECT_TRUE(GraphVocabulary::isStorableName(QString(80, u'x')));
    EXPECT_FALSE(GraphVocabulary::isStorableName(QString(81, u'x')));
    EXPECT_TRUE(GraphVocabulary::isStorableName(u"কি"_s.repeated(80))); // 80 characters, 160 units
}
