#ifndef STATEMACHINE_H
#define STATEMACHINE_H

#include <QObject>

class QThread;
class MillisecondClock;

// Table-driven sequencer: a 1 ms tick runs the work of the current row and then
// jumps by a pending event or, failing that, by the row's own step.
class StateMachine : public QObject
{
    Q_OBJECT

public:
    using Work = void (StateMachine::*)();

    struct transition
    {
        quint16 state;
        Work work;
        qint8 step;
    };

    static constexpr int TableSize = 50;

    enum class Clock {
        Own,     // a clock of its own on a thread of its own
        Outside, // no thread of its own: the owner has it ticked (a TickHub)
    };

    explicit StateMachine(QObject *parent = nullptr);
    explicit StateMachine(Clock clock, QObject *parent = nullptr);
    ~StateMachine() override;

    void LoadTableWork(const transition *rows, quint64 sizeBytes);
    void StateMachineStart();
    void StateMachineStop();
    void TablePointerReset();
    void EventSet(quint8 value);
    void CurrentStateSet(quint8 state);
    quint8 CurrentStateGet() const;

    // One tick; in the program only timerWork drives it.
    void StateMachineWork();

    // Read-only views, for the window's own checks and for tests.
    quint8 TablePointerGet() const { return tablePointer; }
    quint8 EventGet() const { return event; }
    bool IsRunning() const { return running; }
    const transition &RowGet(int index) const { return table[index]; }
    QThread *WorkThread() const { return threadWork; }

signals:
    void StartWork1Signal();
    void StartWork2Signal();
    void StartWork3Signal();
    void StartWork4Signal();
    void StartWork5Signal();
    void StartWork6Signal();
    void StartWork7Signal();
    void StartWork8Signal();
    void StartWork9Signal();
    void StartWork10Signal();
    void StartWork11Signal();
    void StartWork12Signal();
    void StartWork13Signal();
    void StartWork14Signal();
    void StartWork15Signal();

private slots:
    void ConnnectTimerWorkSlot();

private:
    void ClearTable();

    MillisecondClock *timerWork = nullptr;
    QThread *threadWork = nullptr;
    transition table[TableSize];
    quint8 tablePointer = 0;
    quint8 event = 0;
    quint8 currentState = 0;
    bool running = false;
    bool clockParked = false;
};

#endif // STATEMACHINE_H
