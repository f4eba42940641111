#include "wmi/ClassDefinitionFile.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace wmi {
namespace {

struct Token {
    // kind stays End for the token returned at the end of input, which is what stops
    // Parser::parse.
    enum Kind { Identifier, String, Number, Symbol, End } kind = End;
    std::string text;
    // Line where the token starts, used in parser error messages.
    int line = 0;
};

class Lexer {
public:
    explicit Lexer(std::string_view text) : text_(text) {}

    // Fails on an unterminated string or comment and on stray characters.
    std::optional<Token> next(std::string* error) {
        skipBlankAndComments();
        Token token;
        token.line = line_;
        if (commentOpen_) {
            *error = "line " + std::to_string(line_) + ": unterminated comment";
            return std::nullopt;
        }
        if (pos_ == text_.size())
            return token;
        const char c = text_[pos_];
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            token.kind = Token::Identifier;
            while (pos_ < text_.size() &&
                   (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_'))
                token.text += text_[pos_++];
        } else if (std::isdigit(static_cast<unsigned char>(c)) || c == '-') {
            // A number is an optional leading minus then digits only, with no fraction or
            // exponent; a lone "-" still becomes a Number token "-".
            token.kind = Token::Number;
            token.text += text_[pos_++];
            while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_])))
                token.text += text_[pos_++];
        } else if (c == '"') {
            token.kind = Token::String;
            ++pos_;
            while (true) {
                // A string may not cross a line, so a missing closing quote is reported at the
                // line where the string began.
                if (pos_ == text_.size() || text_[pos_] == '\n') {
                    *error = "line " + std::to_string(token.line) + ": unterminated string";
                    return std::nullopt;
                }
                char s = text_[pos_++];
                if (s == '"')
                    break;
                if (s == '\\' && pos_ < text_.size()) {
                    s = text_[pos_++];
                    if (s == 'n')
                        s = '\n';
                    else if (s == 't')
                        s = '\t';
                }
                token.text += s;
            }
        } else if (std::string_view("#[](){},;:").find(c) != std::string_view::npos) {
            token.kind = Token::Symbol;
            token.text = c;
            ++pos_;
        } else {
            *error = "line " + std::to_string(line_) + ": unexpected character '" +
                     std::string(1, c) + "'";
            return std::nullopt;
        }
        return token;
    }

private:
    // Counts each newline it passes, including those inside block comments, so token lines stay
    // right.
    void skipBlankAndComments() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '\n') {
                ++line_;
                ++pos_;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                ++pos_;
            } else if (text_.substr(pos_, 2) == "//") {
                // The newline that ends a // comment is left for the next pass of the loop, which
                // counts it.
                while (pos_ < text_.size() && text_[pos_] != '\n')
                    ++pos_;
            } else if (text_.substr(pos_, 2) == "/*") {
                pos_ += 2;
                commentOpen_ = true;
                // commentOpen_ stays true if the text ends first, which next() then reports.
                while (pos_ < text_.size() && commentOpen_) {
                    if (text_.substr(pos_, 2) == "*/") {
                        commentOpen_ = false;
                        pos_ += 2;
                    } else {
                        line_ += text_[pos_++] == '\n' ? 1 : 0;
                    }
                }
            } else {
                return;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    int line_ = 1;
    bool commentOpen_ = false;
};

using Qualifiers = std::vector<std::pair<std::string, std::string>>;

class Parser {
public:
    // error must not be null; parseClassDefinitions ensures that.
    Parser(std::string_view text, std::string* error) : lexer_(text), error_(error) {}

    std::optional<ClassDefinitionFile> parse() {
        ClassDefinitionFile file;
        // The first token is loaded before the loop; from then on current_ is always the next
        // unconsumed token.
        if (!advance())
            return std::nullopt;
        while (current_.kind != Token::End) {
            if (isSymbol("#")) {
                if (!pragma(file))
                    return std::nullopt;
                continue;
            }
            auto definition = classDeclaration();
            if (!definition)
                return std::nullopt;
            // Class names must be unique ignoring case, the same way property names and lookups
            // compare.
            for (const auto& existing : file.classes)
                if (equalsIgnoreCase(existing.name, definition->name))
                    return fail("class " + definition->name + " defined twice");
            file.classes.push_back(std::move(*definition));
        }
        return file;
    }

private:
    // A lexer error has already been written to error_, so callers only need to return.
    bool advance() {
        auto token = lexer_.next(error_);
        if (!token)
            return false;
        current_ = std::move(*token);
        return true;
    }
    bool isSymbol(std::string_view symbol) const {
        return current_.kind == Token::Symbol && current_.text == symbol;
    }
    bool isWord(std::string_view word) const {
        return current_.kind == Token::Identifier && equalsIgnoreCase(current_.text, word);
    }
    // Returns nullopt_t so any function returning an optional can return fail(...) directly; the
    // line is that of the current token.
    std::nullopt_t fail(const std::string& message) {
        *error_ = "line " + std::to_string(current_.line) + ": " + message;
        return std::nullopt;
    }
    bool expectSymbol(std::string_view symbol) {
        if (!isSymbol(symbol)) {
            fail("expected '" + std::string(symbol) + "'");
            return false;
        }
        return advance();
    }
    std::optional<std::string> expectIdentifier() {
        if (current_.kind != Token::Identifier)
            return fail("expected a name");
        std::string name = current_.text;
        if (!advance())
            return std::nullopt;
        return name;
    }

    bool pragma(ClassDefinitionFile& file) {
        if (!advance())
            return false;
        if (!isWord("pragma")) {
            fail("expected 'pragma'");
            return false;
        }
        if (!advance())
            return false;
        const auto name = expectIdentifier();
        if (!name || !expectSymbol("("))
            return false;
        if (current_.kind != Token::String) {
            fail("expected a string");
            return false;
        }
        if (equalsIgnoreCase(*name, "namespace"))
            file.nameSpace = current_.text;
        return advance() && expectSymbol(")");
    }

    // Returns an empty list when no "[" starts here. A qualifier without a parenthesised value
    // gets "true", so [dynamic, provider("NodeLens")] gives {dynamic,true} and
    // {provider,NodeLens}. Names are not checked for repeats.
    std::optional<Qualifiers> qualifierList() {
        Qualifiers qualifiers;
        if (!isSymbol("["))
            return qualifiers;
        do {
            if (!advance())
                return std::nullopt;
            auto name = expectIdentifier();
            if (!name)
                return std::nullopt;
            std::string value = "true";
            if (isSymbol("(")) {
                if (!advance())
                    return std::nullopt;
                if (current_.kind != Token::String && current_.kind != Token::Number &&
                    current_.kind != Token::Identifier)
                    return fail("expected a qualifier value");
                value = current_.text;
                if (!advance() || !expectSymbol(")"))
                    return std::nullopt;
            }
            qualifiers.emplace_back(std::move(*name), std::move(value));
        } while (isSymbol(","));
        if (!expectSymbol("]"))
            return std::nullopt;
        return qualifiers;
    }

    // The class keyword is matched ignoring case; the body runs until "}" and must then be
    // followed by ";".
    std::optional<ClassDefinition> classDeclaration() {
        auto qualifiers = qualifierList();
        if (!qualifiers)
            return std::nullopt;
        if (!isWord("class"))
            return fail("expected 'class'");
        if (!advance())
            return std::nullopt;
        ClassDefinition definition;
        auto name = expectIdentifier();
        if (!name)
            return std::nullopt;
        definition.name = std::move(*name);
        definition.qualifiers = std::move(*qualifiers);
        if (isSymbol(":"))
            return fail("superclasses are not supported");
        if (!expectSymbol("{"))
            return std::nullopt;
        while (!isSymbol("}")) {
            // Gives a clearer message than the property rule would give for an End token.
            if (current_.kind == Token::End)
                return fail("unterminated class " + definition.name);
            auto property = propertyDeclaration();
            if (!property)
                return std::nullopt;
            // Property names are unique ignoring case, as property() looks them up that way.
            if (definition.property(property->name))
                return fail("property " + property->name + " declared twice");
            definition.properties.push_back(std::move(*property));
        }
        if (!advance() || !expectSymbol(";"))
            return std::nullopt;
        return definition;
    }

    std::optional<PropertyDefinition> propertyDeclaration() {
        auto qualifiers = qualifierList();
        if (!qualifiers)
            return std::nullopt;
        PropertyDefinition property;
        // Kept because errors found after the ";" are reported at the type's line, not where
        // current_ has moved to.
        const auto typeLine = current_.line;
        auto typeName = expectIdentifier();
        if (!typeName)
            return std::nullopt;
        auto name = expectIdentifier();
        if (!name)
            return std::nullopt;
        property.name = std::move(*name);
        bool array = false;
        if (isSymbol("[")) {
            if (!advance() || !expectSymbol("]"))
                return std::nullopt;
            array = true;
        }
        if (!expectSymbol(";"))
            return std::nullopt;

        // Type names must match exactly, so String or UINT32 are unknown types.
        static const std::pair<const char*, CimType> types[] = {
            {"string", CimType::String}, {"boolean", CimType::Boolean},
            {"sint32", CimType::SInt32}, {"uint32", CimType::UInt32},
            {"sint64", CimType::SInt64}, {"object", CimType::Object}};
        const auto* type = std::find_if(std::begin(types), std::end(types),
                                        [&](const auto& t) { return *typeName == t.first; });
        const auto failAt = [&](const std::string& message) {
            *error_ = "line " + std::to_string(typeLine) + ": " + message;
            return std::nullopt;
        };
        if (type == std::end(types))
            return failAt("unknown type " + *typeName);
        property.type = type->second;
        // Only object may be declared with [], and it becomes ObjectArray, as in object Items[].
        if (array) {
            if (property.type != CimType::Object)
                return failAt("only object arrays are supported");
            property.type = CimType::ObjectArray;
        }
        // key marks a key property and EmbeddedInstance names the class embedded objects must
        // have; other property qualifiers are not kept.
        for (const auto& [qualifier, value] : *qualifiers) {
            if (equalsIgnoreCase(qualifier, "key"))
                property.key = true;
            else if (equalsIgnoreCase(qualifier, "EmbeddedInstance"))
                property.objectClass = value;
        }
        if (!property.objectClass.empty() && property.type != CimType::Object &&
            property.type != CimType::ObjectArray)
            return failAt("EmbeddedInstance needs an object property");
        return property;
    }

    Lexer lexer_;
    std::string* error_;
    Token current_;
};

} // namespace

std::optional<ClassDefinitionFile> parseClassDefinitions(std::string_view text,
                                                         std::string* error) {
    // Stands in for a null error so the parser can always write its message.
    std::string ignored;
    return Parser(text, error ? error : &ignored).parse();
}

std::optional<ClassDefinitionFile> loadClassDefinitions(const std::filesystem::path& file,
                                                        std::string* error) {
    // Binary mode keeps the bytes as they are; the whole file is read into memory before parsing.
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        if (error)
            *error = "cannot read " + file.string();
        return std::nullopt;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    return parseClassDefinitions(text.str(), error);
}

} // namespace wmi
