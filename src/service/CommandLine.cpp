/*
 * Turns the argument list into a CommandLine and makes the texts for --help, --version and a
 * mistake. One Reader per call walks the list from left to right; each argument either fills the
 * result or sets its error, and the first error ends the walk. What depends on the whole line,
 * such as a setup option without --setup, is checked after the walk, so the order of the options
 * does not matter. Parsing and usage text both take the setup options from
 * setup::headlessOptions(), which keeps the two in step.
 */
#include "service/CommandLine.h"

#include "service/ServiceWorld.h"
#include "setup/HeadlessSetup.h"

namespace kwx {
namespace {

struct ModeOption {
    const char *name;
    ProgramMode mode;
};

// Compared with the whole argument, so a mode takes no value: `--setup=x` matches nothing here and
// ends as an unknown option. The two process modes are accepted but not listed in usageText().
const ModeOption kModeOptions[] = {
    {"--create-database", ProgramMode::CreateDatabase},
    {"--setup", ProgramMode::Setup},
    {"--help", ProgramMode::Help},
    {"--version", ProgramMode::Version},
    {"--desktop-process", ProgramMode::DesktopProcess},
    {"--setup-window-process", ProgramMode::SetupWindowProcess},
};

const QString kHome = QStringLiteral("--home");

// Null tells read() that the name is no setup option, and it goes on to the mode options.
const setup::HeadlessOption *setupOption(const QString &name)
{
    for (const setup::HeadlessOption &option : setup::headlessOptions()) {
        if (name == QLatin1String(option.name))
            return &option;
    }
    return nullptr;
}

// Words for the "needs ..." message of value(). Every value name but "N" is called a folder, so a
// new kind of value needs its own case here.
QString describeValue(const QString &valueName)
{
    if (valueName == QLatin1String("N"))
        return QStringLiteral("a number");
    return QStringLiteral("a folder");
}

// The state of one parse. It keeps a reference to the argument list, which must outlive it;
// readCommandLine() uses it up within one expression.
class Reader {
public:
    explicit Reader(const QStringList &arguments) : arguments_(arguments) {}

    CommandLine read()
    {
        QString modeName;
        bool help = false;
        bool version = false;
        // value() may move at_ forward as well, so that an argument taken as a value is not read
        // again as an option.
        for (at_ = 0; at_ < arguments_.size() && line_.error.isEmpty(); ++at_) {
            const QString argument = arguments_.at(at_);
            // Cut at the first '=' only: `--home=/a=b` has the name `--home`, and value() returns
            // `/a=b` whole.
            const QString name = argument.section(QLatin1Char('='), 0, 0);
            const bool hasInlineValue = argument.contains(QLatin1Char('=')) && argument.startsWith(QLatin1String("--"));
            if (name == kHome) {
                // Checked by the bare name and before the value is stored, so `--home=a --home b`
                // is refused and does not overwrite the first folder.
                if (once(name))
                    line_.home = value(argument, name, hasInlineValue, QStringLiteral("DIR"));
            } else if (const setup::HeadlessOption *option = setupOption(name)) {
                if (once(name))
                    line_.setupOptions.insert(name, value(argument, name, hasInlineValue, QLatin1String(option->valueName)));
            } else if (const ModeOption *mode = modeOption(argument)) {
                if (!once(argument))
                    continue;
                // Help and version only raise a flag, so they may stand beside a mode or each
                // other; two of the remaining modes exclude one another.
                if (mode->mode == ProgramMode::Help) {
                    help = true;
                } else if (mode->mode == ProgramMode::Version) {
                    version = true;
                } else if (!modeName.isEmpty()) {
                    line_.error = QStringLiteral("%1 and %2 cannot be given together").arg(modeName, argument);
                } else {
                    modeName = argument;
                    line_.mode = mode->mode;
                }
            } else if (argument.startsWith(QLatin1Char('-'))) {
                line_.error = QStringLiteral("unknown option %1").arg(argument);
            } else {
                line_.error = QStringLiteral("unexpected argument %1 (kwx02 takes options only)").arg(argument);
            }
        }
        // The mode is still the one collected in the walk, since help is applied further down: a
        // setup option with --help but without --setup is a mistake too. firstKey() is the first
        // name in sorted order, not the first one given.
        if (line_.error.isEmpty() && !line_.setupOptions.isEmpty() && line_.mode != ProgramMode::Setup) {
            line_.error = QStringLiteral("%1 is an option of --setup (the setup wizard without a window)")
                              .arg(line_.setupOptions.firstKey());
        }
        // An error wins over everything and puts the mode back to Service, so callers must look at
        // `error` before `mode`. Help wins over version, and both win over another mode: `--setup
        // --help` only shows the help.
        if (!line_.error.isEmpty()) {
            line_.mode = ProgramMode::Service;
        } else if (help) {
            line_.mode = ProgramMode::Help;
        } else if (version) {
            line_.mode = ProgramMode::Version;
        }
        return line_;
    }

private:
    static const ModeOption *modeOption(const QString &argument)
    {
        for (const ModeOption &option : kModeOptions) {
            if (argument == QLatin1String(option.name))
                return &option;
        }
        return nullptr;
    }

    // False means that the error is already set; the caller must then store nothing.
    bool once(const QString &name)
    {
        if (seen_.contains(name)) {
            line_.error = QStringLiteral("%1 is given twice").arg(name);
            return false;
        }
        seen_ << name;
        return true;
    }

    // The value of the option `name`: after its '=' or the next argument.
    // An option at the end, one followed by another option, and an empty
    // value are incomplete.
    QString value(const QString &argument, const QString &name, bool hasInlineValue, const QString &valueName)
    {
        QString text;
        // A following argument counts as the value unless it starts with "--". A single dash is
        // accepted, while a folder such as `--x` can only be given as `--home=--x`.
        if (hasInlineValue) {
            text = argument.mid(name.size() + 1);
        } else if (at_ + 1 < arguments_.size() && !arguments_.at(at_ + 1).startsWith(QLatin1String("--"))) {
            text = arguments_.at(++at_);
        }
        // The empty text is still returned and stored by read(); the error set here marks the
        // result as unusable.
        if (text.isEmpty())
            line_.error = QStringLiteral("%1 needs %2 (%1 %3)").arg(name, describeValue(valueName), valueName);
        return text;
    }

    const QStringList &arguments_;
    qsizetype at_ = 0;
    QStringList seen_;
    CommandLine line_;
};

// Pads the option to 24 columns; a longer one is not cut but pushes its meaning to the right. An
// empty option makes a continuation line below the previous meaning.
QString optionLine(const QString &option, const QString &meaning)
{
    return QStringLiteral("  %1 %2\n").arg(option.leftJustified(24), meaning);
}

} // namespace

CommandLine readCommandLine(const QStringList &arguments)
{
    return Reader(arguments).read();
}

QString shortUsageText()
{
    return QStringLiteral("usage: kwx02 [--home DIR] [--create-database | --setup [SETUP OPTIONS]]\n"
                          "       kwx02 --help | --version\n");
}

QString usageText()
{
    // Starts with the short text, so the usage lines shown after a mistake and in the full help
    // stay the same.
    QString text = shortUsageText();
    text += QStringLiteral(
        "\n"
        "The KWX-02 management service. Without an option it runs the service in the\n"
        "foreground (the setup wizard first when Config.ini says Setup=0) until Ctrl+C\n"
        "or SIGTERM.\n"
        "\n");
    text += optionLine(QStringLiteral("--home DIR"), QStringLiteral("the program folder; default: KWX_HOME, else the folder"));
    text += optionLine(QString(), QStringLiteral("of this program (never the current folder)"));
    text += optionLine(QStringLiteral("--create-database"), QStringLiteral("make what is missing of the login, the database and its"));
    text += optionLine(QString(), QStringLiteral("tables, then end"));
    text += optionLine(QStringLiteral("--setup"), QStringLiteral("run the setup wizard without a window, then the service"));
    text += optionLine(QStringLiteral("--help"), QStringLiteral("show this text and end"));
    text += optionLine(QStringLiteral("--version"), QStringLiteral("show the version and end"));
    text += QStringLiteral("\nSetup options (with --setup; each for a component the wizard installs):\n");
    for (const setup::HeadlessOption &option : setup::headlessOptions()) {
        text += optionLine(QStringLiteral("%1 %2").arg(QLatin1String(option.name), QLatin1String(option.valueName)),
                           QStringLiteral("%1 (default %2)").arg(QLatin1String(option.meaning), QLatin1String(option.preset)));
    }
    text += QStringLiteral("\nEnvironment:\n");
    text += optionLine(QStringLiteral("KWX_HOME"), QStringLiteral("the program folder when --home is not given"));
    text += optionLine(QStringLiteral("KWX_SUPERUSER_PASSWORD"), QStringLiteral("the PostgreSQL superuser's password for"));
    text += optionLine(QString(), QStringLiteral("--setup and --create-database (else"));
    text += optionLine(QString(), QStringLiteral("SuperuserPassword of Installation.ini)"));
    text += optionLine(QStringLiteral("KWX_SYSTEM_ROOT"), QStringLiteral("a folder put in front of every machine path the wizard"));
    text += optionLine(QString(), QStringLiteral("reads or edits (for tests)"));
    text += QStringLiteral(
        "\n"
        "Exit status: 0 after an orderly stop, a created database, --help or --version;\n"
        "1 when another instance runs on the program folder, the database was not\n"
        "created, or the setup wizard failed or was left; 2 when the command line or\n"
        "the setup wizard's input was refused (nothing done).\n");
    return text;
}

QString versionText()
{
    return QStringLiteral("kwx02 %1 %2\n").arg(kServiceModel, kServiceVersion);
}

} // namespace kwx
