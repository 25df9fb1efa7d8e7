// Stand-ins for utilities that arrive with the core utilities branch; delete this file when it
// is merged (the definitions there take over).
extern "C" {
unsigned char _TerminalLanguage;
}
