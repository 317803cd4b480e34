// Path queries over a tag tree. An expression is compiled into a tree of
// tokens, themselves tags (name = token text, "type" = token type, plus the
// "operator", "predicate" and "argument" markers), which is then evaluated
// against the tag the query was made on. The rules look like a small XPath
// but are our own: a path's first step tests the context tag itself, and an
// element predicate tests the context tag rather than its children.

#include "xmpp/xml/tag.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace xmpp {

namespace {

enum PathTokenType : int {
    TokenNumber = 4,
    TokenElement = 5,
    TokenAttribute = 10,
    TokenOpenLiteral = 11,
    TokenLiteral = 12,
    TokenSelf = 13,
    TokenParent = 14,
    TokenEquals = 17,
    TokenGreater = 19,
    TokenLess = 20,
    TokenPlus = 23,
    TokenTimes = 25,
    TokenUnion = 28,
    TokenDescendants = 30,
};

// Context values the compiler runs under: lower than every operator value,
// so that each operator is consumed by some level.
constexpr int kTopContext = 0;
constexpr int kArgumentContext = 2;
constexpr int kPredicateContext = 7;

// Expressions come from callers we do not control; these bounds keep a
// hostile one from exhausting the stack or the processor. A query that
// exceeds any of them selects nothing.
constexpr int kMaxNesting = 64;                // open brackets and parentheses
constexpr size_t kMaxTokens = 4096;            // tokens in one compiled expression
constexpr size_t kMaxTokenDepth = 256;         // levels of the compiled token tree
constexpr size_t kMaxSteps = size_t{1} << 18;  // evaluation work for one query

struct QueryLimits {
    int nesting = 0;
    size_t tokens = 0;
    size_t steps = 0;
    bool exceeded = false;

    // Charges work to the query; false once the budget is spent.
    bool spend(size_t amount) {
        if (exceeded) return false;
        steps += amount;
        if (steps > kMaxSteps) exceeded = true;
        return !exceeded;
    }
};

// The limits of the query running on this thread. The compiler and the
// evaluator are private and only ever run under selectAll, which installs them.
thread_local QueryLimits* t_limits = nullptr;

QueryLimits& limits() {
    thread_local QueryLimits unscoped;
    return t_limits ? *t_limits : unscoped;
}

class LimitsScope {
public:
    explicit LimitsScope(QueryLimits& limits) : m_previous(t_limits) { t_limits = &limits; }
    ~LimitsScope() { t_limits = m_previous; }
    LimitsScope(const LimitsScope&) = delete;
    LimitsScope& operator=(const LimitsScope&) = delete;

private:
    QueryLimits* m_previous;
};

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Token attributes are read in place: the evaluator asks for them at every
// step, and copies of the values would dominate its cost.
const std::string* tokenAttribute(const Tag* token, const char* name) {
    for (const Attribute& attribute : token->attributeList()) {
        if (attribute.first == name) return &attribute.second;
    }
    return nullptr;
}

int tokenType(const Tag* token) {
    const std::string* value = tokenAttribute(token, "type");
    if (!value || !allDigits(*value) || value->size() > 3) return 0;
    int type = 0;
    for (char c : *value) type = type * 10 + (c - '0');
    return type;
}

bool isMarked(const Tag* token, const char* marker) {
    const std::string* value = tokenAttribute(token, marker);
    return value && *value == "true";
}

// A position in a list of at most SIZE_MAX entries: larger numbers saturate,
// which still selects nothing.
size_t readIndex(const std::string& digits) {
    size_t n = 0;
    for (char c : digits) {
        const size_t d = static_cast<size_t>(c - '0');
        if (n > (SIZE_MAX - d) / 10) return SIZE_MAX;
        n = n * 10 + d;
    }
    return n;
}

// Token trees can be arbitrarily deep while they are being compiled (one
// level per step of a long path), so they are taken apart without recursion.
void destroyTree(Tag* root) {
    if (!root) return;
    std::vector<Tag*> pending{root};
    while (!pending.empty()) {
        Tag* tag = pending.back();
        pending.pop_back();
        TagList& children = tag->childList();
        pending.insert(pending.end(), children.begin(), children.end());
        children.clear();
        delete tag;
    }
}

bool depthWithin(const Tag* root, size_t limit) {
    std::vector<std::pair<const Tag*, size_t>> pending{{root, 1}};
    while (!pending.empty()) {
        const auto [tag, depth] = pending.back();
        pending.pop_back();
        if (depth > limit) return false;
        for (const Tag* child : tag->childList()) pending.emplace_back(child, depth + 1);
    }
    return true;
}

// Stands in for a copy of a token with another type (and possibly another
// name). Evaluation never follows a token's parent link, so the stand-in can
// borrow the token's children instead of copying the whole subtree; it gives
// them back before it is destroyed.
class RetypedToken {
public:
    RetypedToken(const Tag* token, int type, const std::string& name) : m_tag(name) {
        // Only the type of the evaluated token itself is ever read; its
        // markers matter to the token above it, which does not see this one.
        m_tag.setAttribute("type", std::to_string(type));
        m_tag.childList() = token->childList();
        limits().spend(1 + token->childList().size());
    }
    ~RetypedToken() { m_tag.childList().clear(); }
    RetypedToken(const RetypedToken&) = delete;
    RetypedToken& operator=(const RetypedToken&) = delete;

    Tag* get() { return &m_tag; }

private:
    Tag m_tag;
};

// Collects sub-results; duplicates are removed once at the end, which keeps
// large result sets linear instead of quadratic.
void collect(TagList& into, const TagList& more) {
    if (limits().spend(more.size())) into.insert(into.end(), more.begin(), more.end());
}

}  // namespace

TagList Tag::selectAll(const std::string& expression) {
    if (expression == "/" || expression == "//") return TagList();

    // An absolute path is answered by the root of the tree.
    Tag* target = this;
    if (expression.size() >= 2 && expression[0] == '/' && expression[1] != '/') {
        while (target->m_parent) target = target->m_parent;
    }

    QueryLimits queryLimits;
    LimitsScope scope(queryLimits);
    size_t position = 0;
    Tag* tokens = target->parsePath(expression, position, kTopContext);
    TagList result;
    if (tokens && !queryLimits.exceeded && depthWithin(tokens, kMaxTokenDepth)) result = evaluatePath(target, tokens);
    destroyTree(tokens);
    if (queryLimits.exceeded) result.clear();
    return result;
}

Tag* Tag::selectFirst(const std::string& expression) {
    const TagList all = selectAll(expression);
    return all.empty() ? nullptr : all.front();
}

Tag* Tag::parsePath(const std::string& expression, size_t& position, int context) {
    QueryLimits& bounds = limits();
    const size_t size = expression.size();
    int pending = TokenElement;
    std::string buffer;
    Tag* first = nullptr;
    Tag* last = nullptr;

    auto flush = [&] {
        if (buffer.empty()) return;
        addToken(first, last, buffer, pending);
        pending = TokenElement;
        buffer.clear();
    };
    auto nested = [&](int subContext) -> Tag* {
        if (bounds.nesting >= kMaxNesting) {
            bounds.exceeded = true;
            return nullptr;
        }
        ++bounds.nesting;
        Tag* sub = parsePath(expression, position, subContext);
        --bounds.nesting;
        return sub;
    };

    while (position < size && !bounds.exceeded) {
        const char c = expression[position];
        if (pending == TokenOpenLiteral) {
            if (c == '\'') {
                pending = TokenLiteral;
                ++position;
            } else if (c == '\\' && position + 1 < size && expression[position + 1] == '\'') {
                // An escaped quote stays in the literal in place of the backslash.
                buffer += '\'';
                position += 2;
            } else {
                buffer += c;
                ++position;
            }
            continue;
        }
        switch (c) {
        case '\'':
            pending = TokenOpenLiteral;
            ++position;
            break;
        case '(': {
            flush();
            ++position;
            Tag* sub = nested(kArgumentContext);
            if (!sub) break;
            if (last) {
                sub->setAttribute("argument", "true");
                last->adoptChild(sub);
            } else {
                first = last = sub;
            }
            break;
        }
        case ')':
        case ']':
            flush();
            ++position;
            return first;
        case '[': {
            flush();
            ++position;
            addPredicate(first, last, nested(kPredicateContext));
            break;
        }
        case '*':
            addToken(first, last, "*", pending);
            pending = TokenElement;
            ++position;
            break;
        case '.':
            if (buffer.empty()) {
                if (position + 1 < size && expression[position + 1] == '.') {
                    buffer += "..";
                    position += 2;
                    pending = TokenParent;
                    break;
                }
                pending = TokenSelf;
            }
            buffer += '.';
            ++position;
            break;
        case '/':
            flush();
            ++position;
            if (position < size && expression[position] == '/') {
                ++position;
                pending = TokenDescendants;
            }
            break;
        case '@':
            pending = TokenAttribute;
            ++position;
            break;
        case '<':
        case '=':
        case '>':
        case '+':
        case '|': {
            flush();
            const int value = operatorValue(c);
            // A weaker or equal operator belongs to an enclosing level, which
            // sees the same character next.
            if (context >= value) return first;
            ++position;
            Tag* right = parsePath(expression, position, value);
            addOperator(first, last, std::string(1, c), value, right);
            if (context == kPredicateContext) return first;
            break;
        }
        default:
            buffer += c;
            ++position;
            break;
        }
    }
    flush();
    return first;
}

void Tag::addToken(Tag*& first, Tag*& last, const std::string& text, int type) {
    if (++limits().tokens > kMaxTokens) limits().exceeded = true;
    Tag* token = new Tag(text);
    if (allDigits(text)) type = TokenNumber;
    token->setAttribute("type", std::to_string(type));
    if (last)
        last->adoptChild(token);
    else
        first = token;
    last = token;
}

void Tag::addOperator(Tag*& first, Tag*& last, const std::string& op, int value, Tag* right) {
    if (++limits().tokens > kMaxTokens) limits().exceeded = true;
    Tag* token = new Tag(op);
    token->setAttribute("type", std::to_string(value));
    token->setAttribute("operator", "true");
    token->adoptChild(first);
    token->adoptChild(right);
    first = last = token;
}

void Tag::addPredicate(Tag*& first, Tag*& last, Tag* predicate) {
    if (!predicate) return;
    if (!last) {
        destroyTree(predicate);
        return;
    }
    const bool number = allDigits(predicate->m_name) && predicate->m_children.empty();
    const bool plus = tokenType(predicate) == TokenPlus && isMarked(predicate, "operator");
    Tag* parent = last->m_parent;
    if ((number || plus) && (last == first || parent)) {
        // A position wraps the step it counts: it takes the step's place and
        // the step becomes its child. Later steps still continue below the step.
        if (!plus) predicate->setAttribute("type", std::to_string(TokenNumber));
        if (last == first) {
            first = predicate;
        } else {
            for (Tag*& slot : parent->m_children) {
                if (slot == last) {
                    slot = predicate;
                    break;
                }
            }
            predicate->m_parent = parent;
        }
        predicate->adoptChild(last);
        return;
    }
    predicate->setAttribute("predicate", "true");
    last->adoptChild(predicate);
}

int Tag::operatorValue(char c) {
    switch (c) {
    case '|': return TokenUnion;
    case '*': return TokenTimes;
    case '+': return TokenPlus;
    case '<': return TokenLess;
    case '>': return TokenGreater;
    case '=': return TokenEquals;
    default: return 0;
    }
}

TagList Tag::evaluatePath(Tag* context, Tag* token) {
    TagList result;
    if (!context || !token || !limits().spend(1)) return result;

    switch (tokenType(token)) {
    case TokenNumber: {
        if (token->m_children.empty()) break;
        const TagList selected = evaluatePath(context, token->m_children.front());
        const size_t n = readIndex(token->m_name);
        if (n > 0 && selected.size() >= n) result.push_back(selected[n - 1]);
        break;
    }
    case TokenElement: {
        if (token->m_name != context->m_name && token->m_name != "*") break;
        for (Tag* child : token->m_children) {
            if (isMarked(child, "predicate") && !matchPredicate(context, child)) return TagList();
        }
        bool continued = false;
        TagList found;
        for (Tag* next : token->m_children) {
            if (isMarked(next, "predicate")) continue;
            continued = true;
            if (!context->m_children.empty()) {
                for (Tag* child : context->m_children) collect(found, evaluatePath(child, next));
            } else if (context->m_parent && tokenType(next) == TokenParent) {
                // A leaf can still step up: "item/.." from an item without children.
                RetypedToken self(next, TokenSelf, next->m_name);
                collect(found, evaluatePath(context->m_parent, self.get()));
            }
        }
        if (continued)
            appendUnique(result, found);
        else
            result.push_back(context);
        break;
    }
    case TokenSelf:
        if (token->m_children.empty())
            result.push_back(context);
        else
            result = evaluatePath(context, token->m_children.front());
        break;
    case TokenParent: {
        Tag* parent = context->m_parent;
        if (!parent) break;
        if (token->m_children.empty()) {
            result.push_back(parent);
        } else if (token->m_children.front()->m_name == "*") {
            result = evaluatePath(parent, token->m_children.front());
        } else {
            // Applies the steps that follow ".." to the parent's children.
            RetypedToken step(token, TokenElement, parent->m_name);
            result = evaluatePath(parent, step.get());
        }
        break;
    }
    case TokenUnion: {
        TagList found;
        for (Tag* child : token->m_children) collect(found, evaluatePath(context, child));
        appendUnique(result, found);
        break;
    }
    case TokenDescendants: {
        RetypedToken step(token, TokenElement, token->m_name);
        TagList candidates{context};
        allDescendants(context, candidates);
        if (limits().spend(candidates.size())) {
            TagList found;
            for (Tag* candidate : candidates) collect(found, evaluatePath(candidate, step.get()));
            appendUnique(result, found);
        }
        break;
    }
    default: break;
    }
    return result;
}

bool Tag::matchPredicate(Tag* context, Tag* predicate) {
    if (!limits().spend(1)) return false;
    switch (tokenType(predicate)) {
    case TokenAttribute:
        if (predicate->m_name == "*") return !context->m_attributes.empty();
        return context->hasAttributeValue(predicate->m_name);
    case TokenEquals: return compareOperands(context, predicate);
    case TokenElement:
    case TokenUnion: {
        // Lent to a temporary "." for the evaluation and taken back before
        // the temporary is destroyed; its parent link is left untouched.
        Tag self(".");
        self.setAttribute("type", std::to_string(TokenSelf));
        self.m_children.push_back(predicate);
        const bool matched = !evaluatePath(context, &self).empty();
        self.m_children.clear();
        return matched;
    }
    default: return false;
    }
}

bool Tag::compareOperands(Tag* context, Tag* token) {
    if (token->m_children.size() != 2) return false;
    const Tag* left = token->m_children[0];
    const Tag* right = token->m_children[1];
    const int leftType = tokenType(left);
    const int rightType = tokenType(right);
    auto isValue = [](int type) { return type == TokenNumber || type == TokenLiteral; };

    if (leftType == TokenAttribute && rightType == TokenAttribute) {
        return context->hasAttributeValue(left->m_name) && context->hasAttributeValue(right->m_name) &&
               context->attributeValue(left->m_name) == context->attributeValue(right->m_name);
    }
    if (leftType == TokenAttribute && isValue(rightType)) return context->attributeValue(left->m_name) == right->m_name;
    if (isValue(leftType) && rightType == TokenAttribute) return left->m_name == context->attributeValue(right->m_name);
    if (isValue(leftType) && isValue(rightType)) return left->m_name == right->m_name;
    return false;
}

void Tag::appendUnique(TagList& list, const TagList& more) {
    if (more.empty()) return;
    if (list.size() + more.size() <= 16) {
        for (Tag* tag : more) {
            bool present = false;
            for (const Tag* held : list) {
                if (held == tag) {
                    present = true;
                    break;
                }
            }
            if (!present) list.push_back(tag);
        }
        return;
    }
    std::unordered_set<Tag*> seen(list.begin(), list.end());
    for (Tag* tag : more) {
        if (seen.insert(tag).second) list.push_back(tag);
    }
}

void Tag::allDescendants(Tag* tag, TagList& out) {
    // Pre-order without recursion: element trees may be deeper than the stack.
    std::vector<Tag*> pending(tag->m_children.rbegin(), tag->m_children.rend());
    while (!pending.empty()) {
        Tag* next = pending.back();
        pending.pop_back();
        out.push_back(next);
        pending.insert(pending.end(), next->m_children.rbegin(), next->m_children.rend());
    }
}

}  // namespace xmpp
