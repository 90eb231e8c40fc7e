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

/* What the parser works on: the run's scanner and model, and whether its
 * stacks found no memory to grow. */
struct parse_context {
  scanner& lexer;
  process_model& model;
  void* grown_stacks = nullptr;  /* the block the stacks are in, once grown */
  bool no_memory_for_stacks = false;
};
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
void* allocate_stacks(parse_context& context, std::size_t size) {
  void* block = std::malloc(size);
  if (block == nullptr)
    context.no_memory_for_stacks = true;
  else
    context.grown_stacks = block;
  return block;
}

void release_stacks(parse_context& context, void* block) {
  if (block == context.grown_stacks) context.grown_stacks = nullptr;
  std::free(block);
}

#define YYMALLOC(size) allocate_stacks(context, (size))
#define YYFREE(block) release_stacks(context, (block))

int yylex(YYSTYPE* value, parse_context& context) {
  int token = context.lexer.next_token();
  value->name = context.lexer.token_value();  /* the text is read only for the two name tokens */
  const source_span& span = context.lexer.token_span();
  value->name.at = {span.first_line, span.first_column};  /* every token's own position */
  return token;
}

/* The generated parser calls yyerror only when its stacks are exhausted:
 * full, or out of memory, which parse_source reports as such. */
void yyerror(parse_context& context, const char*) {
  if (context.no_memory_for_stacks) return;
  context.model.messages.at_span(context.lexer.token_span(), "%s.\n", "parser stack overflow");
}

/* The conditions rule: a present condition heads the rest of its guard; a dropped one
 * leaves the rest alone. */
match_node* chain_condition(match_node* condition, match_node* rest) {
  if (condition == nullptr) return rest;
  condition->next = rest;
  return condition;
}

}  // namespace
}

%define api.pure full
%param {parse_context& context}
%define parse.error custom

%union {
  name_token name;
  agent_call* call;
  agent_def* agent;
  name_entry* names;
  proc_node* term;
  prefix_node* prefix;
  match_node* match;
}

/* The token codes are shared with the scanner: 257 to 276, in this order. */
%token NULL_PROCESS 257
%token <name> SILENT_ACTION 258
%token AGENT 259
%token <name> CHANNEL_NAME 260
%token <name> PROCESS_NAME 261
%token OP_PARALLEL 262
%token OP_SUMMATION 263
%token OP_PREFIX 264
%token OP_RESTRICTION 265
%token <name> CONAME 266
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
  : { context.lexer.reset_span(); } proc_list
  ;

proc_list
  : %empty
  | proc proc_list
  ;

/* agent Name(params) = term */
proc
  : AGENT proc_decl EQ proc_def  { $$ = define_agent(context.model, $2, $4); }
  ;

/* Name or Name(names): a header or a call */
proc_decl
  : PROCESS_NAME  { $$ = make_agent_call(context.model, $1.text, nullptr, $1.at); }
  | PROCESS_NAME LEFT_PARENTNESS name_list RIGHT_PARENTNESS
      { $$ = make_agent_call(context.model, $1.text, $3, $1.at); }
  ;

name_list
  : %empty  { $$ = nullptr; }
  | not_empty_name_list
  ;

not_empty_name_list
  : CHANNEL_NAME  { $$ = add_name(context.model, $1.text, nullptr, $1.at, repeated_name::marked); }
  | CHANNEL_NAME COMMA not_empty_name_list
      { $$ = add_name(context.model, $1.text, $3, $1.at, repeated_name::marked); }
  ;

proc_def
  : NULL_PROCESS  { $$ = nullptr; }
  | prefix OP_PREFIX proc_def  { $$ = make_prefix_term(context.model, $1, $3); }
  | proc_def OP_PARALLEL proc_def  { $$ = compose_parallel(context.model, $1, $3); }
  | proc_def OP_SUMMATION proc_def  { $$ = compose_summation(context.model, $1, $3); }
  | LEFT_PARENTNESS proc_def RIGHT_PARENTNESS  { $$ = $2; }
  | proc_decl  { $$ = make_call_term(context.model, $1); }
  | LEFT_PARENTNESS OP_RESTRICTION name_list RIGHT_PARENTNESS proc_def %prec OP_PREFIX
      { $$ = restrict_names(context.model, $5, $3); }
  | LEFT_BRACKET match_list RIGHT_BRACKET proc_def %prec OP_PREFIX
      { $$ = add_guard(context.model, $4, $2); }
  ;

prefix
  : SILENT_ACTION  { $$ = make_prefix(context.model, ACTION_SILENT, nullptr, nullptr, no_position, $1.at); }
  | input_prefix
  | output_prefix
  ;

/* c or c(names) */
input_prefix
  : CHANNEL_NAME  { $$ = make_prefix(context.model, ACTION_INPUT, $1.text, nullptr, $1.at, $1.at); }
  | CHANNEL_NAME LEFT_PARENTNESS name_list RIGHT_PARENTNESS
      { $$ = make_prefix(context.model, ACTION_INPUT, $1.text, $3, $1.at, $1.at); }
  ;

/* 'c or 'c<names>: the position is that of the channel name */
output_prefix
  : CONAME CHANNEL_NAME
      { $$ = make_prefix(context.model, ACTION_OUTPUT, $2.text, nullptr, $2.at, $1.at); }
  | CONAME CHANNEL_NAME LESS name_list GREATER
      { $$ = make_prefix(context.model, ACTION_OUTPUT, $2.text, $4, $2.at, $1.at); }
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
      { $$ = make_match(context.model, $1.text, $1.at, $3.text, $3.at, false); }
  | CHANNEL_NAME NEQ CHANNEL_NAME
      { $$ = make_match(context.model, $1.text, $1.at, $3.text, $3.at, true); }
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
static int yyreport_syntax_error(const yypcontext_t* state, parse_context& context) {
  constexpr int most_listed = 4;
  yysymbol_kind_t expected[most_listed];
  int count = yypcontext_expected_tokens(state, expected, most_listed);
  diagnostics& messages = context.model.messages;
  const source_span& span = context.lexer.token_span();
  if (count < 0) {
    messages.at_span(span, "%s.\n", "parse error; also virtual memory exhausted");
    return 0;
  }
  messages.at_span(span, "parse error, unexpected %s", token_name(yypcontext_token(state)));
  for (int i = 0; i < count; ++i) messages.say(i == 0 ? ", expecting %s" : " or %s", token_name(expected[i]));
  messages.say(".\n");
  return 0;
}

int parse_source(scanner& lexer, process_model& model) {
  parse_context context{lexer, model};
  int result;
  try {
    result = yyparse(context);
  } catch (...) {
    release_stacks(context, context.grown_stacks);
    throw;
  }
  if (context.no_memory_for_stacks) throw std::bad_alloc();
  return result;
}
