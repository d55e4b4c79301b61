#pragma once

namespace kwx {

// How many handlers of the service are suspended in a yield to the event
// loop right now. Every handler that lets pending events run (a link stop,
// the request intake, the report export, ...) holds a YieldScope for the
// duration of the yield. The stop sequence starts only at depth 0: a handler
// that resumes after its yield must still find the connections open.
class YieldDepth {
public:
    int depth() const { return depth_; }

private:
    friend class YieldScope;
    int depth_ = 0;
};

// Counts one yield for as long as it lives.
class YieldScope {
public:
    explicit YieldScope(YieldDepth &depth);
    ~YieldScope();
    YieldScope(const YieldScope &) = delete;
    YieldScope &operator=(const YieldScope &) = delete;

private:
    YieldDepth &depth_;
};

} // namespace kwx
