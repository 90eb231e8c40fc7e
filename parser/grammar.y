/* The grammar of the source language. Every action is one call of a model
 * builder: the parser decides nothing about names or scopes itself.
 *
 * The binding of the operators: "+" loosest and grouping to the left, "|"
 * tighter and grouping to the left, a prefix, a guard and a restriction
 * tightest, each taking the smallest term that follows it.
 *
 * The parser is bison's LALR(1) automaton with default reductions: a state
 * that can only reduce does so without reading a token, which fixes the order
 * in which the scanner's and the builders' messages appear. Its stacks start
 * at 200 entries and double up to 10000. */

%code requires {
#include "model/model.h"
#include "scanner/scanner.h"
#define YYLTYPE source_span
#define YYLTYPE_IS_DECLARED 1
#define YYLTYPE_IS_TRIVIAL 1
}

%code {
#include <cstdio>
#include <cstdlib>
#include <new>

#include "parser/parser.h"

namespace {

/* The stacks grow on the heap through these two, so that a parse that an
 * exception ends (no memory in a builder) still releases them, and so that
 * a growth that finds no memory is told from stacks that are full. */
void* grown_stacks = nullptr;  /* the block the stacks are in, once grown */
bool no_memory_for_stacks = false;

void* allocate_stacks(std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr)
    no_memory_for_stacks = true;
  else
    grown_stacks = block;
  return block;
}

void release_stacks(void* block) {
  if (block == grown_stacks) grown_stacks = nullptr;
  std::free(block);
}

#define YYMALLOC allocate_stacks
#define YYFREE release_stacks

int yylex() {
  int token = next_token();
  yylval.text = token_text;  /* read only for the two name tokens */
  yylloc = token_span;
  return token;
}

/* The generated parser calls yyerror only when its stacks are exhausted:
 * full, or out of memory, which parse_source reports as such. */
void yyerror(const char*) {
  if (no_memory_for_stacks) return;
  print_span_prefix(token_span);
  std::printf("%s.\n", "parser stack overflow");
}

/* The conditions rule: a present condition heads the rest of its guard; a dropped one
 * leaves the rest alone. */
match_node* chain_condition(match_node* condition, match_node* rest) {
  if (condition == nullptr) return rest;
  condition->next = rest;
  return condition;
}

void reset_span() { token_span = source_span{1, 1, 1, 1}; }

}  // namespace
}

%define parse.error custom
%locations

%union {
  char* text;
  agent_call* call;
  agent_def* agent;
  name_entry* names;
  proc_node* term;
  prefix_node* prefix;
  match_node* match;
}

/* The token codes are shared with the scanner: 257 to 276, in this order. */
%token NULL_PROCESS 257
%token SILENT_ACTION 258
%token AGENT 259
%token <text> CHANNEL_NAME 260
%token <text> PROCESS_NAME 261
%token OP_PARALLEL 262
%token OP_SUMMATION 263
%token OP_PREFIX 264
%token OP_RESTRICTION 265
%token CONAME 266
%token LEFT_BRACKET 267
%token RIGHT_BRACKET 268
%token LEFT_PARENTNESS 269
%token RIGHT_PARENTNESS 270
%token LESS 271
%token GREATER 272
%token EQ 273
%token NEQ 274
%token COMMA 275
%token OP_RECURSIVE 276  /* never produced by the scanner, used by no rule */

%type <agent> proc
%type <call> proc_decl
%type <names> name_list not_empty_name_list
%type <term> proc_def
%type <prefix> prefix input_prefix output_prefix
%type <match> match_list not_empty_match_list match_cond

%left OP_SUMMATION
%left OP_PARALLEL
%precedence OP_PREFIX

%expect 0

%%

promela
  : { reset_span(); } proc_list
  ;

proc_list
  : %empty
  | proc proc_list
  ;

/* agent Name(params) = term */
proc
  : AGENT proc_decl EQ proc_def  { $$ = define_agent($2, $4); }
  ;

/* Name or Name(names): a header or a call */
proc_decl
  : PROCESS_NAME  { $$ = make_agent_call($1, nullptr, @1.first_line, @1.first_column); }
  | PROCESS_NAME LEFT_PARENTNESS name_list RIGHT_PARENTNESS
      { $$ = make_agent_call($1, $3, @1.first_line, @1.first_column); }
  ;

name_list
  : %empty  { $$ = nullptr; }
  | not_empty_name_list
  ;

not_empty_name_list
  : CHANNEL_NAME  { $$ = add_name($1, nullptr, 0, @1.first_line, @1.first_column, 1); }
  | CHANNEL_NAME COMMA not_empty_name_list
      { $$ = add_name($1, $3, 0, @1.first_line, @1.first_column, 1); }
  ;

proc_def
  : NULL_PROCESS  { $$ = nullptr; }
  | prefix OP_PREFIX proc_def  { $$ = make_proc_node(TERM_PREFIX, $1, $3); }
  | proc_def OP_PARALLEL proc_def  { $$ = compose_parallel($1, $3); }
  | proc_def OP_SUMMATION proc_def  { $$ = compose_summation($1, $3); }
  | LEFT_PARENTNESS proc_def RIGHT_PARENTNESS  { $$ = $2; }
  | proc_decl  { $$ = make_call_term($1); }
  | LEFT_PARENTNESS OP_RESTRICTION name_list RIGHT_PARENTNESS proc_def %prec OP_PREFIX
      { $$ = restrict_names($5, $3); }
  | LEFT_BRACKET match_list RIGHT_BRACKET proc_def %prec OP_PREFIX
      { $$ = add_guard($4, $2); }
  ;

prefix
  : SILENT_ACTION  { $$ = make_prefix(ACTION_SILENT, nullptr, nullptr, NO_POSITION, NO_POSITION); }
  | input_prefix
  | output_prefix
  ;

/* c or c(names) */
input_prefix
  : CHANNEL_NAME  { $$ = make_prefix(ACTION_INPUT, $1, nullptr, @1.first_line, @1.first_column); }
  | CHANNEL_NAME LEFT_PARENTNESS name_list RIGHT_PARENTNESS
      { $$ = make_prefix(ACTION_INPUT, $1, $3, @1.first_line, @1.first_column); }
  ;

/* 'c or 'c<names>: the position is that of the channel name */
output_prefix
  : CONAME CHANNEL_NAME
      { $$ = make_prefix(ACTION_OUTPUT, $2, nullptr, @2.first_line, @2.first_column); }
  | CONAME CHANNEL_NAME LESS name_list GREATER
      { $$ = make_prefix(ACTION_OUTPUT, $2, $4, @2.first_line, @2.first_column); }
  ;

match_list
  : %empty  { $$ = nullptr; }
  | not_empty_match_list
  ;

not_empty_match_list
  : match_cond
  | match_cond COMMA match_list  { $$ = chain_condition($1, $3); }
  ;

match_cond
  : CHANNEL_NAME EQ CHANNEL_NAME
      { $$ = make_match($1, $3, 0, @1.first_line, @1.first_column, @3.first_line, @3.first_column); }
  | CHANNEL_NAME NEQ CHANNEL_NAME
      { $$ = make_match($1, $3, 1, @1.first_line, @1.first_column, @3.first_line, @3.first_column); }
  ;

%%

namespace {

/* The name of a token in messages. */
const char* token_name(yysymbol_kind_t symbol) {
  return symbol == YYSYMBOL_YYEOF ? "$" : yysymbol_name(symbol);
}

}  // namespace

/* "parse error, unexpected X", then ", expecting A or B ..." when the state
 * can shift at most four tokens, then ".". */
static int yyreport_syntax_error(const yypcontext_t* context) {
  constexpr int most_listed = 4;
  yysymbol_kind_t expected[most_listed];
  int count = yypcontext_expected_tokens(context, expected, most_listed);
  print_span_prefix(token_span);
  if (count < 0) {
    std::printf("%s.\n", "parse error; also virtual memory exhausted");
    return 0;
  }
  std::printf("parse error, unexpected %s", token_name(yypcontext_token(context)));
  for (int i = 0; i < count; ++i) std::printf(i == 0 ? ", expecting %s" : " or %s", token_name(expected[i]));
  std::printf(".\n");
  return 0;
}

int parse_source() {
  no_memory_for_stacks = false;
  int result;
  try {
    result = yyparse();
  } catch (...) {
    release_stacks(grown_stacks);
    throw;
  }
  if (no_memory_for_stacks) throw std::bad_alloc();
  return result;
}
