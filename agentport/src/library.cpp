/* libagentport.so.3: the shared library is agentport_core packed whole; its exports are the
 * names of libagentport.list (a version script). */
