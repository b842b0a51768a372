-- Brings a database made from an earlier db/schema.sql up to the current one. Every
-- statement may run again: scripts/run.sh applies this file on every start, and a
-- database already current is left as it is. Tables and columns are only added.

-- A row written by each transaction just before its COMMIT: when the COMMIT's answer
-- is lost, finding the row tells that the transaction landed. Removed after a day.
CREATE TABLE IF NOT EXISTS transacao_marca (
  token  CHAR(32) NOT NULL PRIMARY KEY,
  criada DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY idx_transacao_marca_criada (criada)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
