<?xml version="1.0" encoding="UTF-8"?>
<!-- The exported device list as CSV: a header row, then one row per device. Fields holding a
     comma, a quote or a line break are quoted, with their quotes doubled; rows end in CR LF. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:output method="text" encoding="UTF-8"/>

  <xsl:variable name="eol" select="'&#13;&#10;'"/>

  <xsl:template match="/">
    <xsl:text>ID,DevMgrID,Name,Port,WindowsName,HostName,IP,State,VtxWmiProv</xsl:text>
    <xsl:value-of select="$eol"/>
    <xsl:for-each select="LocalDeviceList/Device">
      <xsl:call-template name="field"><xsl:with-param name="value" select="@ID"/></xsl:call-template>
      <xsl:text>,</xsl:text>
      <xsl:call-template name="field"><xsl:with-param name="value" select="@DevMgrID"/></xsl:call-template>
      <xsl:text>,</xsl:text>
      <xsl:call-template name="field"><xsl:with-param name="value" select="Name"/></xsl:call-template>
      <xsl:text>,</xsl:text>
      <xsl:call-template name="field"><xsl:with-param name="value" select="Port"/></xsl:call-template>
      <xsl:text>,</xsl:text>
      <xsl:call-template name="field"><xsl:with-param name="value" select="WindowsName"/></xsl:call-template>
      <xsl:text>,</xsl:text>
      <xsl:call-template name="field"><xsl:with-param name="value" select="HostName"/></xsl:call-template>
      <xsl:text>,</xsl:text>
      <xsl:call-template name="field"><xsl:with-param name="value" select="IP"/></xsl:call-template>
      <xsl:text>,</xsl:text>
      <xsl:call-template name="field"><xsl:with-param name="value" select="State"/></xsl:call-template>
      <xsl:text>,</xsl:text>
      <xsl:call-template name="field"><xsl:with-param name="value" select="VtxWmiProv"/></xsl:call-template>
      <xsl:value-of select="$eol"/>
    </xsl:for-each>
  </xsl:template>

  <xsl:template name="field">
    <xsl:param name="value"/>
    <xsl:variable name="text" select="string($value)"/>
    <xsl:choose>
      <xsl:when test="contains($text, ',') or contains($text, '&quot;') or contains($text, '&#10;') or contains($text, '&#13;')">
        <xsl:text>"</xsl:text>
        <xsl:call-template name="double-quotes">
          <xsl:with-param name="text" select="$text"/>
        </xsl:call-template>
        <xsl:text>"</xsl:text>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$text"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>

  <xsl:template name="double-quotes">
    <xsl:param name="text"/>
    <xsl:choose>
      <xsl:when test="contains($text, '&quot;')">
        <xsl:value-of select="substring-before($text, '&quot;')"/>
        <xsl:text>""</xsl:text>
        <xsl:call-template name="double-quotes">
          <xsl:with-param name="text" select="substring-after($text, '&quot;')"/>
        </xsl:call-template>
      </xsl:when>
      <xsl:otherwise>
        <xsl:value-of select="$text"/>
      </xsl:otherwise>
    </xsl:choose>
  </xsl:template>
</xsl:stylesheet>
