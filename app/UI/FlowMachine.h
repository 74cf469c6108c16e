#pragma once

#include <QDebug>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <map>
#include <set>
#include <type_traits>
#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcFlow)

namespace UI {

// A small explicit state machine for a multi-step flow (connect, queue, login). The states are an enum;
// every allowed transition is declared; a move that was not declared is refused with a log line and
// changes nothing. Hooks run on leaving and entering a state, in the order: leave(from), state = to,
// enter(to). A hook may start the next move itself; the state is already the new one when it runs.
template <typename State>
class FlowMachine
{
    static_assert(std::is_enum_v<State>, "the states of a flow are an enum");

public:
    using Hook = std::function<void(State from, State to)>;
    using Namer = std::function<QString(State)>;

    FlowMachine(QString name, State initial, Namer namer = {})
        : m_name(std::move(name))
        , m_state(initial)
        , m_namer(std::move(namer))
    {
    }

    // Declares that the flow may go from `from` to `to`.
    FlowMachine &allow(State from, State to)
    {
        m_allowed.insert({from, to});
        return *this;
    }
    // Declares moves from `from` to each of the given states.
    FlowMachine &allow(State from, std::initializer_list<State> targets)
    {
        for (State to : targets)
            allow(from, to);
        return *this;
    }
    // From every state in `froms` to `to` (a common failure or cancel state).
    FlowMachine &allowFrom(std::initializer_list<State> froms, State to)
    {
        for (State from : froms)
            allow(from, to);
        return *this;
    }

    FlowMachine &onEnter(State state, Hook hook)
    {
        m_enter[state] = std::move(hook);
        return *this;
    }
    FlowMachine &onLeave(State state, Hook hook)
    {
        m_leave[state] = std::move(hook);
        return *this;
    }
    // Runs after every accepted move (after the enter hook).
    void onChange(Hook hook) { m_change = std::move(hook); }

    State state() const { return m_state; }
    bool is(State state) const { return m_state == state; }
    bool canGo(State to) const { return m_allowed.count({m_state, to}) != 0; }

    // Moves to `to` when the move is declared; otherwise logs the refusal and returns false.
    bool go(State to)
    {
        if (!canGo(to)) {
            qCWarning(lcFlow).noquote() << m_name << "refused" << nameOf(m_state) << "->" << nameOf(to);
            return false;
        }
        const State from = m_state;
        if (auto it = m_leave.find(from); it != m_leave.end() && it->second)
            it->second(from, to);
        m_state = to;
        if (auto it = m_enter.find(to); it != m_enter.end() && it->second)
            it->second(from, to);
        if (m_change)
            m_change(from, to);
        return true;
    }

    QString nameOf(State state) const
    {
        return m_namer ? m_namer(state) : QString::number(static_cast<long long>(state));
    }

private:
    QString m_name;
    State m_state;
    Namer m_namer;
    std::set<std::pair<State, State>> m_allowed;
    std::map<State, Hook> m_enter;
    std::map<State, Hook> m_leave;
    Hook m_change;
};

} // namespace UI
